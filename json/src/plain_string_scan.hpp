#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tolva {

// The first byte in [p, end) that ends a run of plain string text: a quote,
// a backslash or a control byte; `end` if there is none. Eight bytes at a
// time: a byte's high bit in `hits` is set when the byte is special, and the
// lowest set bit is always a true one (borrows only run upwards from a hit).
inline const std::uint8_t* scan_plain_string(const std::uint8_t* p, const std::uint8_t* end) {
#ifdef __SSE2__
  // Sixteen bytes at a time where the processor has SSE2 (every x86-64):
  // tensor names are tens of bytes long.
  const __m128i quote_bytes = _mm_set1_epi8('"');
  const __m128i backslash_bytes = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte is a control byte when the unsigned maximum of it and 0x1F is 0x1F.
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote_bytes), _mm_cmpeq_epi8(bytes, backslash_bytes)), control);
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (hits != 0) return p + std::countr_zero(hits);
    p += 16;
  }
#endif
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
