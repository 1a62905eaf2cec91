#include "tolva/tensor-file/element_type.hpp"

#include <array>
#include <string>

namespace tolva {
namespace {

struct ElementTypeInfo {
  std::string_view name;
  std::uint64_t bits;
};

constexpr std::array<ElementTypeInfo, kElementTypeCount> kElementTypes = {{
    {"BOOL", 8},        {"F4", 4},           {"F6_E2M3", 6},     {"F6_E3M2", 6}, {"U8", 8},    {"I8", 8},
    {"F8_E5M2", 8},     {"F8_E4M3", 8},      {"F8_E8M0", 8},     {"F8_E4M3FNUZ", 8},           {"F8_E5M2FNUZ", 8},
    {"I16", 16},        {"U16", 16},         {"F16", 16},        {"BF16", 16},   {"I32", 32},  {"U32", 32},
    {"F32", 32},        {"C64", 64},         {"F64", 64},        {"I64", 64},    {"U64", 64},
}};

}  // namespace

std::optional<ElementType> element_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kElementTypes.size(); ++i) {
    if (kElementTypes[i].name == name) return static_cast<ElementType>(i);
  }
  return std::nullopt;
}

std::string_view element_type_name(ElementType type) { return kElementTypes[static_cast<std::size_t>(type)].name; }

std::uint64_t element_bits(ElementType type) { return kElementTypes[static_cast<std::size_t>(type)].bits; }

std::string unknown_element_type_message(std::string_view name) {
  std::string out = "unknown variant `";
  out += name;
  out += "`, expected one of ";
  for (std::size_t i = 0; i < kElementTypes.size(); ++i) {
    if (i != 0) out += ", ";
    out += '`';
    out += kElementTypes[i].name;
    out += '`';
  }
  return out;
}

}  // namespace tolva
