#include "tolva/cli/number_text.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace tolva::cli {

std::string with_thousands_separators(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string human_byte_size(std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 6> units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  // Tenths of the unit, computed in integers so that no size rounds differently
  // from one machine to another.
  std::size_t unit = 0;
  unsigned __int128 scale = 1024;
  while (unit + 1 < units.size() && bytes >= scale * 1024 - scale / 20) {
    scale *= 1024;
    ++unit;
  }
  const auto tenths = static_cast<std::uint64_t>((static_cast<unsigned __int128>(bytes) * 10 + scale / 2) / scale);
  return fmt::format("{}.{} {}", tenths / 10, tenths % 10, units[unit]);
}

}  // namespace tolva::cli
