#pragma once

#include <cstddef>
#include <cstdint>

namespace tolva::detail {

// One UTF-8 sequence read from the start of a byte range.
struct Utf8Sequence {
  enum class Status : std::uint8_t {
    Valid,      // `length` bytes encode `code_point`
    Invalid,    // the first `length` bytes cannot be continued (or the lead is bad)
    Truncated,  // the range ends inside an otherwise well-formed sequence of `length` bytes
  };
  char32_t code_point;
  std::uint8_t length;
  Status status;
};

// Reads the sequence at bytes[0]; `available` must be at least 1. Overlong
// forms, surrogates and values above U+10FFFF are rejected through the ranges
// allowed for the second byte, which is where they first show.
inline Utf8Sequence read_utf8_sequence(const unsigned char* bytes, std::size_t available) noexcept {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) {
    return {lead, 1, Utf8Sequence::Status::Valid};
  }
  std::uint8_t needed = 0;  // continuation bytes after the lead
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) {
      second_low = 0xA0;  // below: overlong
    } else if (lead == 0xED) {
      second_high = 0x9F;  // above: surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    code_point = lead & 0x07u;
    if (lead == 0xF0) {
      second_low = 0x90;  // below: overlong
    } else if (lead == 0xF4) {
      second_high = 0x8F;  // above: beyond U+10FFFF
    }
  } else {
    return {0, 1, Utf8Sequence::Status::Invalid};
  }
  for (std::uint8_t i = 1; i <= needed; ++i) {
    if (i >= available) {
      return {0, i, Utf8Sequence::Status::Truncated};
    }
    const unsigned char byte = bytes[i];
    const unsigned char low = i == 1 ? second_low : 0x80;
    const unsigned char high = i == 1 ? second_high : 0xBF;
    if (byte < low || byte > high) {
      return {0, i, Utf8Sequence::Status::Invalid};
    }
    code_point = (code_point << 6) | (byte & 0x3Fu);
  }
  return {code_point, static_cast<std::uint8_t>(needed + 1), Utf8Sequence::Status::Valid};
}

}  // namespace tolva::detail
