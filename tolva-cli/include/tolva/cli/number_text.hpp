#pragma once

#include <cstdint>
#include <string>

namespace tolva::cli {

// 92884224 → "92,884,224".
std::string with_thousands_separators(std::uint64_t value);

// A size in binary units: "512 B", "1.5 KiB", "177.2 MiB", "3.3 GiB"; one
// decimal from KiB up, rounded to nearest, never "1024.0" of a unit.
std::string human_byte_size(std::uint64_t bytes);

}  // namespace tolva::cli
