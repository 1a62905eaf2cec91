#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva::field_text {

// Small steps of the HTTP field parsers, over a view that each step shortens.

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Optional white space (spaces and tabs) around a field value.
inline std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The leading decimal digits as a number; nothing when there are none or the
// number does not fit in 64 bits (the digits are consumed either way).
inline std::optional<std::uint64_t> take_number(std::string_view& text, bool& overflow) {
  std::size_t i = 0;
  std::uint64_t value = 0;
  overflow = false;
  while (i < text.size() && is_digit(text[i])) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10)
      overflow = true;
    else
      value = value * 10 + digit;
    ++i;
  }
  text.remove_prefix(i);
  if (i == 0 || overflow) return std::nullopt;
  return value;
}

inline bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace tolva::field_text
