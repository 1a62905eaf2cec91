#pragma once

#include <cstdint>
#include <string>

namespace tolva::cli {

// 92884224 → "92884224", appended to `out`: a report writes millions.
void append_decimal(std::string& out, std::uint64_t value);
// The number of its decimal digits, and of the characters of
// with_thousands_separators(value): widths reckoned without writing them.
std::size_t decimal_width(std::uint64_t value);
std::size_t separated_width(std::uint64_t value);

// 92884224 → "92,884,224".
std::string with_thousands_separators(std::uint64_t value);
// The same appended to `out`: a listing writes millions of them.
void append_with_thousands_separators(std::string& out, std::uint64_t value);

// Whole numbers under 10^4 in magnitude ("-0" for -0) appended to `out`
// exactly as {fmt} writes them with "{}" and with "{:.4g}", without its
// general formatter; false, and nothing appended, for any other value.
bool append_small_whole_number(std::string& out, double value);

// A size in binary units: "512 B", "1.5 KiB", "177.2 MiB", "3.3 GiB"; one
// decimal from KiB up, rounded to nearest, never "1024.0" of a unit.
std::string human_byte_size(std::uint64_t bytes);

}  // namespace tolva::cli
