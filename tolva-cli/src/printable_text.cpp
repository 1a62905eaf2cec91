#include "tolva/cli/printable_text.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tolva/text/utf8.hpp"

namespace tolva::cli {

std::string printable_text(std::string_view bytes) {
  // Plain ASCII, the usual case, is its own printable text.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c < 0x7f; })) return std::string(bytes);
  const std::string text = utf8_lossy(bytes);
  std::string printable;
  printable.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      printable += fmt::format("\\x{:02x}", byte);
    } else {
      printable += c;
    }
  }
  return printable;
}

}  // namespace tolva::cli
