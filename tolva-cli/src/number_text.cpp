#include "tolva/cli/number_text.hpp"

#include <array>
#include <charconv>
#include <iterator>
#include <string_view>

namespace tolva::cli {

namespace {

// The decimal digits of a number.
struct Digits {
  char text[20];
  std::size_t size;

  explicit Digits(std::uint64_t value)
      : size(static_cast<std::size_t>(std::to_chars(std::begin(text), std::end(text), value).ptr - text)) {}
  std::string_view view() const { return {text, size}; }
};

}  // namespace

std::string with_thousands_separators(std::uint64_t value) {
  const Digits number(value);
  const std::string_view digits = number.view();
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string human_byte_size(std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 6> units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::string(Digits(bytes).view()) + " B";
  // Tenths of the unit, computed in integers so that no size rounds differently
  // from one machine to another.
  std::size_t unit = 0;
  unsigned __int128 scale = 1024;
  while (unit + 1 < units.size() && bytes >= scale * 1024 - scale / 20) {
    scale *= 1024;
    ++unit;
  }
  const auto tenths = static_cast<std::uint64_t>((static_cast<unsigned __int128>(bytes) * 10 + scale / 2) / scale);
  std::string text(Digits(tenths / 10).view());
  text += '.';
  text += static_cast<char>('0' + tenths % 10);
  text += ' ';
  text += units[unit];
  return text;
}

}  // namespace tolva::cli
