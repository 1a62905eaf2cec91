/*
 * Looks up the bit width of a dtype name in one fixed table and exposes the table's names in table
 * order.
 */
#include "tolva/tools/element_type.hpp"

#include <array>

namespace tolva {
namespace {

struct ElementType {
  std::string_view name;
  // Width of one element. F4 and the F6 types are narrower than a byte.
  std::uint32_t bits;
};

constexpr std::array<ElementType, 22> element_types{{
    {"BOOL", 8},         {"F4", 4},           {"F6_E2M3", 6},  {"F6_E3M2", 6},
    {"U8", 8},           {"I8", 8},           {"F8_E5M2", 8},  {"F8_E4M3", 8},
    {"F8_E8M0", 8},      {"F8_E4M3FNUZ", 8},  {"F8_E5M2FNUZ", 8},
    {"I16", 16},         {"U16", 16},         {"F16", 16},     {"BF16", 16},
    {"I32", 32},         {"U32", 32},         {"F32", 32},
    {"C64", 64},         {"F64", 64},         {"I64", 64},     {"U64", 64},
}};

// Built at compile time from the table, so the names always match it in order and count.
constexpr std::array<std::string_view, element_types.size()> names = [] {
  std::array<std::string_view, element_types.size()> out{};
  for (std::size_t i = 0; i < element_types.size(); ++i) out[i] = element_types[i].name;
  return out;
}();

}  // namespace

std::span<const std::string_view> element_type_names() { return names; }

// Linear search with an exact, case-sensitive match, so "f32" gives nullopt.
std::optional<std::uint32_t> element_bits(std::string_view dtype) {
  for (const auto& type : element_types) {
    if (type.name == dtype) return type.bits;
  }
  return std::nullopt;
}

}  // namespace tolva
