#pragma once

#include <string>
#include <string_view>

namespace tolva::cli {

enum class Colour : unsigned char { bold, red, yellow, green, cyan, dim };

// ANSI styling for human output, or none: `paint` then writes the text alone.
class TextStyle {
 public:
  explicit TextStyle(bool colour) : colour_(colour) {}

  // Colour when standard output is a terminal, TERM is not "dumb" and NO_COLOR is unset or empty.
  static TextStyle for_standard_output();

  void paint(std::string& out, Colour colour, std::string_view text) const;
  bool colour() const { return colour_; }

 private:
  bool colour_;
};

}  // namespace tolva::cli
