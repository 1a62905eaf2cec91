#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tolva::cli {

// Text that renderers append to and that is handed on in pieces as it grows,
// so that a listing or report of a million lines is never held whole. Without
// a drain it keeps everything (for callers that want the text itself).
class TextOutput {
 public:
  using Drain = std::function<void(std::string_view)>;

  TextOutput() = default;
  explicit TextOutput(Drain drain) : drain_(std::move(drain)) {}
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

  // Hands the text on once a piece is large enough to be worth a write.
  void flush_if_large() {
    if (drain_ && text_.size() >= kPieceBytes) flush();
  }
  void flush() {
    if (!drain_ || text_.empty()) return;
    drain_(text_);
    text_.clear();
  }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 16;

  std::string text_;
  Drain drain_;
};

}  // namespace tolva::cli
