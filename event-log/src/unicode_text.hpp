#pragma once

// UTF-8 helpers for reading the log-filter variable. Internal to the event log.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tolva::unicode_detail {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint ranges of the code points that are letters or digits of any script.
extern const CodePointRange alphanumeric_ranges[];
extern const std::size_t alphanumeric_range_count;

struct DecodedCodePoint {
  char32_t value;
  std::size_t length;  // bytes taken from the text
};

// Decodes the code point at the start of text; nothing for malformed or truncated UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<DecodedCodePoint> decode_first(std::string_view text) noexcept;

bool is_valid_utf8(std::string_view text) noexcept;

bool is_alphanumeric(char32_t code_point) noexcept;

// The White_Space property.
bool is_white_space(char32_t code_point) noexcept;

// Removes leading and trailing white space (any script's); malformed bytes are kept.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace tolva::unicode_detail
