/*
 * Decodes UTF-8 one code point at a time and classifies code points as letters or digits and as
 * white space. decode_first underlies the rest: is_valid_utf8 walks the text with it and
 * trim_white_space applies it from both ends. is_alphanumeric uses an ASCII test and otherwise a
 * binary search of alphanumeric_ranges.
 */
#include "unicode_text.hpp"

#include <algorithm>

namespace tolva::unicode_detail {

std::optional<DecodedCodePoint> decode_first(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return DecodedCodePoint{lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // C0 and C1 are left out because every two-byte form they start is overlong; F5 and above could
  // only encode values past U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    return std::nullopt;  // continuation byte, overlong two-byte lead or out of range
  }
  // A truncated sequence is rejected before any continuation byte is read.
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: for E2 80 A8 the value goes 0x2, 0x80, 0x2028, which
    // clears the three-byte minimum of 0x800.
    value = (value << 6) | (next & 0x3F);
  }
  // The minimum catches overlong forms the lead test lets through, e.g. E0 80 AF gives 0x2F, below
  // 0x800; the other tests reject F4 sequences past U+10FFFF and surrogates.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return DecodedCodePoint{value, length};
}

bool is_valid_utf8(std::string_view text) noexcept {
  // Empty text is valid; one malformed sequence makes the whole text invalid.
  while (!text.empty()) {
    const auto decoded = decode_first(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

bool is_alphanumeric(char32_t code_point) noexcept {
  if (code_point < 0x80) {
    return (code_point >= '0' && code_point <= '9') || (code_point >= 'a' && code_point <= 'z') ||
           (code_point >= 'A' && code_point <= 'Z');
  }
  const CodePointRange* begin = alphanumeric_ranges;
  const CodePointRange* end = alphanumeric_ranges + alphanumeric_range_count;
  // First range whose last code point is not below the one asked about.
  const CodePointRange* found = std::lower_bound(
      begin, end, code_point, [](const CodePointRange& range, char32_t cp) { return range.last < cp; });
  // A code point between two ranges finds the later range, whose first is above it, and so fails.
  return found != end && found->first <= code_point;
}

bool is_white_space(char32_t code_point) noexcept {
  switch (code_point) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) noexcept {
  while (!text.empty()) {
    const auto decoded = decode_first(text);
    // Stops at the first malformed byte or non-space, so malformed bytes are kept.
    if (!decoded || !is_white_space(decoded->value)) break;
    text.remove_prefix(decoded->length);
  }
  while (!text.empty()) {
    // The last code point starts at most four bytes before the end.
    bool trimmed = false;
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
      const auto decoded = decode_first(text.substr(text.size() - length));
      // The first suffix that decodes to exactly its own length is the last code point: for text
      // ending E3 80 80, the one- and two-byte suffixes fail and the three-byte one decodes. A
      // suffix that decodes to fewer bytes leaves bytes after it and is passed over.
      if (decoded && decoded->length == length) {
        if (is_white_space(decoded->value)) {
          text.remove_suffix(length);
          trimmed = true;
        }
        break;
      }
    }
    // If no suffix decodes to its full length the tail is malformed and stays.
    if (!trimmed) break;
  }
  return text;
}

}  // namespace tolva::unicode_detail
