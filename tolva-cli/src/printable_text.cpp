#include "tolva/cli/printable_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "plain_ascii.hpp"
#include "tolva/text/utf8.hpp"

namespace tolva::cli {
namespace {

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

}  // namespace

std::string printable_text(std::string_view bytes) {
  std::string printable;
  append_printable_text(printable, bytes);
  return printable;
}

void append_printable_text(std::string& printable, std::string_view bytes) {
  // Plain ASCII, the usual case, is its own printable text.
  if (is_plain_ascii(bytes)) {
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
