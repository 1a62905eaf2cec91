#include "tolva/cli/printable_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tolva/text/utf8.hpp"

namespace tolva::cli {
namespace {

std::uint64_t load_word(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return word;
}

// Bytes of the character that starts at `at` that must be escaped, or 0.
// `text` is valid UTF-8, so the continuation bytes a lead byte promises are there.
std::size_t escaped_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (byte(0) < 0x20 || byte(0) == 0x7f) return 1;
  // U+0080 to U+009F: C2 80 to C2 9F.
  if (byte(0) == 0xc2 && byte(1) <= 0x9f) return 2;
  if (byte(0) == 0xe2) {
    // U+202A to U+202E: E2 80 AA to E2 80 AE; U+2066 to U+2069: E2 81 A6 to E2 81 A9.
    if (byte(1) == 0x80 && byte(2) >= 0xaa && byte(2) <= 0xae) return 3;
    if (byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9) return 3;
  }
  return 0;
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Whether eight bytes are all printable ASCII (0x20 to 0x7e).
bool word_is_printable(std::uint64_t word) {
  const std::uint64_t del = word ^ (kOnes * 0x7f);
  // High bits of the bytes below 0x20, from 0x80, and 0x7f.
  const std::uint64_t special = ((word - kOnes * 0x20) & ~word) | word | ((del - kOnes) & ~del);
  return (special & kHighBits) == 0;
}

#if defined(__SSE2__)
// The same of sixteen: as signed bytes, 0x80 and above are below 0x20 too.
bool block_is_printable(const char* bytes) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i special =
      _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7f)));
  return _mm_movemask_epi8(special) == 0;
}
#endif

// Printable ASCII alone, many bytes at a time: a report of a million
// findings writes a million names. The last block overlaps the one before.
bool is_printable_ascii(std::string_view bytes) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
#if defined(__SSE2__)
  if (size >= 16) {
    for (std::size_t at = 0; at + 16 < size; at += 16) {
      if (!block_is_printable(data + at)) return false;
    }
    return block_is_printable(data + size - 16);
  }
#endif
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) {
      if (!word_is_printable(load_word(data + at))) return false;
    }
    return word_is_printable(load_word(data + size - 8));
  }
  // Under eight bytes: padded with spaces, which are printable.
  std::uint64_t word = kOnes * ' ';
  if (size > 0) std::memcpy(&word, data, size);
  return word_is_printable(word);
}

}  // namespace

std::string printable_text(std::string_view bytes) {
  std::string printable;
  append_printable_text(printable, bytes);
  return printable;
}

void append_printable_text(std::string& printable, std::string_view bytes) {
  // Plain ASCII, the usual case, is its own printable text.
  if (is_printable_ascii(bytes)) {
    printable += bytes;
    return;
  }
  const std::string text = utf8_lossy(bytes);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t escaped = escaped_length(text, at);
    if (escaped == 0) {
      printable += text[at++];
      continue;
    }
    for (const std::size_t end = at + escaped; at < end; ++at) {
      printable += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at]));
    }
  }
}

}  // namespace tolva::cli
