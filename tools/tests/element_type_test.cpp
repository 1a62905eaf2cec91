/*
 * Checks the table of safetensors element types. element_type_names lists the names in enumeration
 * order, and element_bits gives each name's width in bits, returning an empty optional for any
 * name that is not an exact, case-sensitive match.
 */
#include "tolva/tools/element_type.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

TEST(ElementType, NamesInEnumerationOrderWithTheirBits) {
  struct Case {
    std::string_view name;
    std::uint32_t bits;
  };
  const std::vector<Case> expected = {
      {"BOOL", 8},        {"F4", 4},          {"F6_E2M3", 6}, {"F6_E3M2", 6}, {"U8", 8},
      {"I8", 8},          {"F8_E5M2", 8},     {"F8_E4M3", 8}, {"F8_E8M0", 8}, {"F8_E4M3FNUZ", 8},
      {"F8_E5M2FNUZ", 8}, {"I16", 16},        {"U16", 16},    {"F16", 16},    {"BF16", 16},
      {"I32", 32},        {"U32", 32},        {"F32", 32},    {"C64", 64},    {"F64", 64},
      {"I64", 64},        {"U64", 64},
  };
  const auto names = element_type_names();
  ASSERT_EQ(names.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(names[i], expected[i].name) << "position " << i;
    EXPECT_EQ(element_bits(expected[i].name), expected[i].bits) << expected[i].name;
  }
}

TEST(ElementType, OnlyExactNamesAreKnown) {
  for (std::string_view name : {"f32", "F32 ", " F32", "F8", "FP16", "bf16", ""}) {
    EXPECT_FALSE(element_bits(name).has_value()) << '"' << name << '"';
  }
  // A view of length 4 ending in a NUL is refused, so lookups compare the whole view rather than a
  // C string.
  EXPECT_FALSE(element_bits(std::string_view("F32\0", 4)).has_value());
}

}  // namespace
}  // namespace tolva
