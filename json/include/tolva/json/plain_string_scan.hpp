#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tolva {

// The first byte in [p, end) that ends a run of plain string text: a quote,
// a backslash or a control byte; `end` if there is none. Eight bytes at a
// time: a byte's high bit in `hits` is set when the byte is special, and the
// lowest set bit is always a true one (borrows only run upwards from a hit).
inline const std::uint8_t* scan_plain_string(const std::uint8_t* p, const std::uint8_t* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);  // p[0] lowest
    const std::uint64_t below_space = word - kOnes * 0x20;
    const std::uint64_t quote = (word ^ (kOnes * '"')) - kOnes;
    const std::uint64_t backslash = (word ^ (kOnes * '\\')) - kOnes;
    // Bytes from 0x80 up are never special; '"' and '\\' are ASCII, so the
    // high bit of each compared byte is the high bit of the byte itself.
    const std::uint64_t hits = (below_space | quote | backslash) & ~word & kHighBits;
    if (hits != 0) return p + std::countr_zero(hits) / 8;
    p += sizeof word;
  }
  while (p < end && *p >= 0x20 && *p != '"' && *p != '\\') ++p;
  return p;
}

}  // namespace tolva
