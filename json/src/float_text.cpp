/*
 * Appends a double as text: the sign, then NaN, inf or 0.0, or else the shortest round-trip
 * digits, written as a plain decimal for exponents -5 through 15 and in scientific form beyond
 * that.
 */
#include "tolva/json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tolva {

void append_float_text(std::string& out, double value) {
  // The sign is read before fabs, so -0.0 and a negative NaN keep their minus sign.
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += "inf";
    return;
  }
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits, nearest to the exact value: "d.ddde±xx".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
  const int n = static_cast<int>(digits.size());

  // With digits 125: exponent 4 gives 12500.0, exponent 1 gives 12.5, exponent -2 gives 0.0125.
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= n - 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent - n + 1), '0');
      out += ".0";
    } else if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  // For example, 1.5e20 becomes 1.5e+20, and 1e-7 stays 1e-7 because a single digit takes no
  // point.
  out += digits[0];
  if (n > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(std::abs(exponent));
}

}  // namespace tolva
