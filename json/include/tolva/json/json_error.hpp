#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "tolva/text/io_error.hpp"

namespace tolva {

// A failure of the JSON reader: a message or an I/O failure, with the line and
// byte column where it was noticed. Line 0 means "no position yet": the reader
// gives such errors the position of the value being read when they pass out of it.
class JsonError {
 public:
  JsonError(std::string message, std::uint64_t line, std::uint64_t column)
      : cause_(std::move(message)), line_(line), column_(column) {}
  explicit JsonError(IoError io) : cause_(io), line_(0), column_(0) {}

  static JsonError without_position(std::string message) { return JsonError(std::move(message), 0, 0); }

  const std::variant<std::string, IoError>& cause() const { return cause_; }
  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return column_; }
  bool has_position() const { return line_ != 0; }
  void set_position(std::uint64_t line, std::uint64_t column) {
    line_ = line;
    column_ = column;
  }

  // Error("<cause>", line: L, column: N); an I/O cause in its short form.
  void render(std::string& out) const;
  std::string to_string() const {
    std::string out;
    render(out);
    return out;
  }

 private:
  std::variant<std::string, IoError> cause_;
  std::uint64_t line_;
  std::uint64_t column_;
};

}  // namespace tolva
