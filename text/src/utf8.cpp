/*
 * Validates, repairs and encodes UTF-8. check_utf8 walks the text, jumping over ASCII with
 * skip_ascii and handing every other byte to read_utf8_sequence. It reports the first failure as a
 * Utf8Error whose error_len is the number of bytes to skip, or empty when the text ends inside a
 * sequence. utf8_lossy calls check_utf8 again on each remaining tail, copying the valid prefix and
 * writing one U+FFFD per failure. append_utf8 encodes one code point and substitutes U+FFFD for
 * values that have no encoding.
 */
#include "tolva/text/utf8.hpp"

#include <cstring>

#include "utf8_sequence.hpp"

namespace tolva {

namespace {

// Holds the top bit of each of eight bytes; a word ANDed with it is zero only when all eight bytes
// are ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

std::uint64_t load_word(const unsigned char* bytes) noexcept {
  std::uint64_t word;
  // memcpy reads eight bytes from any address without alignment or aliasing trouble; byte order
  // does not matter because every byte gets the same test.
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Index of the first non-ASCII byte at or after `i`, or `size`. Headers run to
// 100 MB of almost pure ASCII, so whole words are tested before single bytes.
std::size_t skip_ascii(const unsigned char* bytes, std::size_t i, std::size_t size) noexcept {
  // ORing four words lets one test cover 32 bytes; on a hit the loop stops and the narrower loops
  // below find the exact byte.
  while (size - i >= 32) {
    const std::uint64_t any = load_word(bytes + i) | load_word(bytes + i + 8) |
                              load_word(bytes + i + 16) | load_word(bytes + i + 24);
    if ((any & kHighBits) != 0) {
      break;
    }
    i += 32;
  }
  while (size - i >= 8 && (load_word(bytes + i) & kHighBits) == 0) {
    i += 8;
  }
  // Finishes the last few bytes and, after a word with a high bit set, steps forward to the exact
  // non-ASCII byte.
  while (i < size && bytes[i] < 0x80) {
    ++i;
  }
  return i;
}

}  // namespace

void Utf8Error::render(std::string& out) const {
  out += "Utf8Error { valid_up_to: ";
  out += std::to_string(valid_up_to);
  out += ", error_len: ";
  if (error_len) {
    out += "Some(";
    out += std::to_string(*error_len);
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
}

std::optional<Utf8Error> check_utf8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    if (bytes[i] < 0x80) {
      i = skip_ascii(bytes, i, size);
      continue;
    }
    const detail::Utf8Sequence sequence = detail::read_utf8_sequence(bytes + i, size - i);
    switch (sequence.status) {
      case detail::Utf8Sequence::Status::Valid:
        i += sequence.length;
        break;
      case detail::Utf8Sequence::Status::Invalid:
        // valid_up_to is the offset of the failing sequence. error_len is 1 for a bad lead;
        // otherwise it counts the bytes read before the wrong one. So E2 82 41 gives 2, and the 41
        // is examined again as a fresh start.
        return Utf8Error{i, sequence.length};
      case detail::Utf8Sequence::Status::Truncated:
        // No length is given because the bytes seen so far were all in range, and more input could
        // still complete the sequence.
        return Utf8Error{i, std::nullopt};
    }
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each pass checks only the remaining tail. For E2 82 C3 A9 C3 the passes emit U+FFFD for E2 82,
  // copy C3 A9, then emit U+FFFD for the trailing C3.
  while (!text.empty()) {
    const std::optional<Utf8Error> error = check_utf8(text);
    if (!error) {
      out += text;
      break;
    }
    out += text.substr(0, error->valid_up_to);
    append_utf8(out, 0xFFFD);
    // A truncated sequence is the last thing in the text.
    text.remove_prefix(error->error_len ? error->valid_up_to + *error->error_len : text.size());
  }
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so they become U+FFFD (EF BF BD)
  // rather than invalid bytes.
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = 0xFFFD;
  }
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    // Example: U+1F600 takes bits 18 to 20, 12 to 17, 6 to 11 and 0 to 5, giving F0 9F 98 80.
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace tolva
