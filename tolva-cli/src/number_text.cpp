/*
 * Formats numbers as text: plain digits, digits with a comma every three places, the widths of
 * both, small whole doubles, and binary byte sizes with one decimal. Digit strings are built on
 * the stack by Digits through std::to_chars.
 */
#include "tolva/cli/number_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>

namespace tolva::cli {

namespace {

// The decimal digits of a number.
struct Digits {
  // Twenty chars hold the largest uint64_t, 18446744073709551615, so to_chars cannot run out of
  // room.
  char text[20];
  std::size_t size;

  explicit Digits(std::uint64_t value)
      : size(static_cast<std::size_t>(std::to_chars(std::begin(text), std::end(text), value).ptr - text)) {}
  std::string_view view() const { return {text, size}; }
};

}  // namespace

void append_decimal(std::string& out, std::uint64_t value) { out += Digits(value).view(); }

std::size_t decimal_width(std::uint64_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value /= 10) ++digits;
  return digits;
}

std::size_t separated_width(std::uint64_t value) {
  const std::size_t digits = decimal_width(value);
  // One comma per full group of three after the first digit: 1234567 has 7 digits and 2 commas, so
  // its width is 9.
  return digits + (digits - 1) / 3;
}

void append_with_thousands_separators(std::string& out, std::uint64_t value) {
  if (value < 1000) {
    out += Digits(value).view();
    return;
  }
  const Digits number(value);
  const std::string_view digits = number.view();
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left are a multiple of three: for 1234567,
    // before the 2 and before the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
}

std::string with_thousands_separators(std::uint64_t value) {
  std::string text;
  append_with_thousands_separators(text, value);
  return text;
}

bool append_small_whole_number(std::string& out, double value) {
  // The negated test also sends NaN to the caller's other path. -0.0 casts to 0, but its sign bit
  // still writes -0.
  if (!(std::fabs(value) < 10000.0)) return false;
  const auto whole = static_cast<int>(value);
  if (static_cast<double>(whole) != value) return false;
  if (std::signbit(value)) out += '-';
  out += Digits(static_cast<std::uint64_t>(whole < 0 ? -whole : whole)).view();
  return true;
}

std::string human_byte_size(std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 6> units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::string(Digits(bytes).view()) + " B";
  // Tenths of the unit, computed in integers so that no size rounds differently
  // from one machine to another.
  std::size_t unit = 0;
  unsigned __int128 scale = 1024;
  // A unit is left once its tenths would round to 1024.0: 1048524 B is 1023.9 KiB, while 1048525 B
  // is 1.0 MiB. 128 bits keep scale * 1024 and bytes * 10 from overflowing.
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
