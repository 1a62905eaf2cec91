#pragma once

#include <span>
#include <string_view>

namespace tolva::detail {

// An inclusive range of code points.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint, non-adjacent ranges of the characters that a quoted text
// escapes (generated; see tools/generate_unicode_tables.cpp).
std::span<const CodePointRange> escaped_ranges() noexcept;

// The Unicode version the ranges were generated from, e.g. "15.0".
std::string_view unicode_tables_version() noexcept;

}  // namespace tolva::detail
