#pragma once

#include <string>
#include <string_view>

namespace tolva {

// An operating-system failure, held as its error number only; the kind name
// and the description are derived from the number when it is rendered.
class IoError {
 public:
  explicit IoError(int code) noexcept : code_(code) {}

  // The failure that errno currently reports.
  static IoError last() noexcept;

  int code() const noexcept { return code_; }

  // The kind of failure, e.g. "NotFound" for ENOENT; "Uncategorized" for
  // numbers without a kind of their own and for negative numbers.
  std::string_view kind_name() const noexcept;

  // The C library's text for the number in the default locale, e.g.
  // "No such file or directory", as valid UTF-8.
  std::string description() const;

  // Writes `Os { code: 2, kind: NotFound, message: "No such file or directory" }`.
  void render(std::string& out) const;

  // Writes `No such file or directory (os error 2)`.
  void render_short(std::string& out) const;

 private:
  int code_;
};

}  // namespace tolva
