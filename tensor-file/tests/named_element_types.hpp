/*
 * Lists every element type by name and bit width, and checks at compile time that there is one row
 * per enumerator, so tests that loop over it cover every type.
 */
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "tolva/tensor-file/element_type.hpp"

namespace tolva {

// Every element type with its name and bits, in enumeration order, written
// out independently of the library's own table.
struct NamedElementType {
  std::string_view name;
  ElementType type;
  // Bits per single element; the F4 and F6 types take fewer than eight.
  std::uint64_t bits;
};

inline constexpr NamedElementType kNamedElementTypes[] = {
    {"BOOL", ElementType::BOOL, 8},       {"F4", ElementType::F4, 4},
    {"F6_E2M3", ElementType::F6_E2M3, 6}, {"F6_E3M2", ElementType::F6_E3M2, 6},
    {"U8", ElementType::U8, 8},           {"I8", ElementType::I8, 8},
    {"F8_E5M2", ElementType::F8_E5M2, 8}, {"F8_E4M3", ElementType::F8_E4M3, 8},
    {"F8_E8M0", ElementType::F8_E8M0, 8}, {"F8_E4M3FNUZ", ElementType::F8_E4M3FNUZ, 8},
    {"F8_E5M2FNUZ", ElementType::F8_E5M2FNUZ, 8},
    {"I16", ElementType::I16, 16},        {"U16", ElementType::U16, 16},
    {"F16", ElementType::F16, 16},        {"BF16", ElementType::BF16, 16},
    {"I32", ElementType::I32, 32},        {"U32", ElementType::U32, 32},
    {"F32", ElementType::F32, 32},        {"C64", ElementType::C64, 64},
    {"F64", ElementType::F64, 64},        {"I64", ElementType::I64, 64},
    {"U64", ElementType::U64, 64},
};

// A type added to the enumeration without a row here stops the build, since the count no longer
// equals kElementTypeCount.
static_assert(std::size(kNamedElementTypes) == kElementTypeCount);

}  // namespace tolva
