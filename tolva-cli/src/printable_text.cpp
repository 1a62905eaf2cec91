#include "tolva/cli/printable_text.hpp"

#include <fmt/format.h>

#include "tolva/text/utf8.hpp"

namespace tolva::cli {

std::string printable_text(std::string_view bytes) {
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
