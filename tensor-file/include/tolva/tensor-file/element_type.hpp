#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva {

// The element types a weight file may name in "dtype", in enumeration order.
enum class ElementType : std::uint8_t {
  BOOL, F4, F6_E2M3, F6_E3M2, U8, I8, F8_E5M2, F8_E4M3, F8_E8M0, F8_E4M3FNUZ, F8_E5M2FNUZ,
  I16, U16, F16, BF16, I32, U32, F32, C64, F64, I64, U64,
};

inline constexpr std::size_t kElementTypeCount = 22;

// Exact, upper-case names only; no aliases.
std::optional<ElementType> element_type_from_name(std::string_view name);
std::string_view element_type_name(ElementType type);
// Bits one element occupies (4 for F4, 6 for the F6 types).
std::uint64_t element_bits(ElementType type);

// What the elements of a type are. Every type has its kind written out, so a
// type added later must be given one: none falls into another by default.
enum class ElementKind : std::uint8_t { boolean, integer, floating, complex };
ElementKind element_kind(ElementType type);

// "unknown variant `<name>`, expected one of `BOOL`, `F4`, ..." (all 22, in order).
std::string unknown_element_type_message(std::string_view name);

}  // namespace tolva
