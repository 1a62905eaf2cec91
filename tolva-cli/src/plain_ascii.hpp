#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolva::cli {

// Whether every byte of `bytes` is printable ASCII (0x20 to 0x7e) and none of
// `Special`: text that is written as it stands. Sixteen or eight bytes at a
// time, the last block overlapping the one before: a report of a million
// findings writes a million names and messages.
template <char... Special>
bool is_plain_ascii(std::string_view bytes) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
#if defined(__SSE2__)
  const auto block_is_plain = [](const char* at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // As signed bytes, 0x80 and above are below 0x20 too.
    __m128i special = _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7f)));
    ((special = _mm_or_si128(special, _mm_cmpeq_epi8(block, _mm_set1_epi8(Special)))), ...);
    return _mm_movemask_epi8(special) == 0;
  };
  if (size >= 16) {
    for (std::size_t at = 0; at + 16 < size; at += 16) {
      if (!block_is_plain(data + at)) return false;
    }
    return block_is_plain(data + size - 16);
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  // A high bit in each byte of `word` that is zero (and maybe in others above one that is).
  const auto zero_bytes = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighBits; };
  const auto word_is_plain = [&](std::uint64_t word) {
    // Bytes below 0x20, from 0x80, and 0x7f.
    std::uint64_t special = ((word - kOnes * 0x20) & ~word) | word | zero_bytes(word ^ (kOnes * 0x7f));
    ((special |= zero_bytes(word ^ (kOnes * static_cast<unsigned char>(Special)))), ...);
    return (special & kHighBits) == 0;
  };
  const auto load = [](const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    return word;
  };
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (!word_is_plain(load(data + at))) return false;
    }
    return word_is_plain(load(data + size - 8));
  }
  // Under eight bytes: two overlapping loads of four, or the first, middle
  // and last bytes, the rest spaces, which are plain. (A copy of the bytes
  // over a word of spaces would be read back whole before the copy is
  // done: a stall on every short key of a JSON report.)
  std::uint64_t word = kOnes * ' ';
  if (size >= 4) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, data, 4);
    std::memcpy(&high, data + size - 4, 4);
    word = low | (std::uint64_t{high} << 32);
  } else if (size > 0) {
    const auto byte = [&](std::size_t at) { return std::uint64_t{static_cast<unsigned char>(data[at])}; };
    word = (word & ~std::uint64_t{0xffffff}) | byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16;
  }
  return word_is_plain(word);
}

}  // namespace tolva::cli
