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

// A name of up to 16 bytes packed into two words, zero-padded: one header
// names a type once per tensor, and two word compares per candidate are much
// cheaper than a string compare.
struct PackedName {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::size_t size = 0;

  static constexpr PackedName of(std::string_view text) {
    PackedName packed;
    packed.size = text.size();
    for (std::size_t i = 0; i < text.size() && i < 16; ++i) {
      const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(text[i]));
      (i < 8 ? packed.low : packed.high) |= byte << (8 * (i % 8));
    }
    return packed;
  }
  constexpr bool operator==(const PackedName&) const = default;
};

constexpr std::array<PackedName, kElementTypeCount> kPackedNames = [] {
  std::array<PackedName, kElementTypeCount> packed{};
  for (std::size_t i = 0; i < kElementTypes.size(); ++i) packed[i] = PackedName::of(kElementTypes[i].name);
  return packed;
}();

}  // namespace

std::optional<ElementType> element_type_from_name(std::string_view name) {
  if (name.size() > 16) return std::nullopt;  // longer than every name
  const PackedName packed = PackedName::of(name);
  for (std::size_t i = 0; i < kPackedNames.size(); ++i) {
    if (kPackedNames[i] == packed) return static_cast<ElementType>(i);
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
