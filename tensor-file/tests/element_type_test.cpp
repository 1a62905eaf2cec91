// Element type names: every name maps to its own type and back, and nothing
// but the exact names is accepted, however close.
#include "tolva/tensor-file/element_type.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "named_element_types.hpp"

namespace tolva {
namespace {

using namespace std::string_view_literals;

TEST(ElementTypeTest, EveryNameMapsToItsTypeAndBack) {
  for (std::size_t i = 0; i < kElementTypeCount; ++i) {
    const NamedElementType& named = kNamedElementTypes[i];
    SCOPED_TRACE(named.name);
    EXPECT_EQ(static_cast<std::size_t>(named.type), i);  // the table lists them in enumeration order
    EXPECT_EQ(element_type_from_name(named.name), named.type);
    EXPECT_EQ(element_type_name(named.type), named.name);
    EXPECT_EQ(element_bits(named.type), named.bits);
    // A name read out of a longer text: only its own bytes count.
    const std::string padded = std::string(named.name) + "F32 BOOL";
    EXPECT_EQ(element_type_from_name(std::string_view(padded).substr(0, named.name.size())), named.type);
  }
}

TEST(ElementTypeTest, NearMissesAreUnknown) {
  const std::string_view kNearMisses[] = {
      ""sv, "F"sv, "B"sv, "BOO"sv, "BOOLS"sv, "BOOL "sv, " BOOL"sv, "bool"sv, "Bool"sv, "f32"sv, "F32 "sv,
      "F32\0"sv, "F3\0"sv, "F4\0"sv, "\0F4"sv, "F 4"sv, "F320"sv, "F33"sv, "F8"sv, "I4"sv, "U4"sv, "F5"sv,
      "bf16"sv, "BF1"sv, "BF16\0"sv, "BF32"sv, "C32"sv, "C128"sv, "F128"sv, "F8_E5M"sv, "F8_E5M2F"sv,
      "F8_E5M3"sv, "F8_E4M2"sv, "F8_E8M1"sv, "F6_E2M2"sv, "f8_e5m2"sv, "F8-E5M2"sv, "F8_E4M3FNU"sv,
      "F8_E4M3FNUZZ"sv, "F8_E4M3FNUX"sv, "F8_E4M3XNUZ"sv, "F8_E5M2fnuz"sv, "F8_E8M0FNUZ"sv, "F8_E4M3FNUZ\0"sv,
      "F6_E2M3FNUZ"sv, "F8_E4M3FNUZ_X"sv, "F8_E4M3FNUZ12345"sv, "F8_E4M3FNUZ123456"sv, "BOOLBOOLBOOLBOOLB"sv,
      "\xff\xff\xff"sv, "\xc3\x84"sv,
  };
  for (std::string_view name : kNearMisses) {
    SCOPED_TRACE(::testing::PrintToString(std::string(name)));
    EXPECT_EQ(element_type_from_name(name), std::nullopt);
  }
}

// The plain definition: a name is a type's exactly when it equals that type's name.
std::optional<ElementType> by_comparing(std::string_view name) {
  for (std::size_t i = 0; i < kElementTypeCount; ++i) {
    if (element_type_name(static_cast<ElementType>(i)) == name) return static_cast<ElementType>(i);
  }
  return std::nullopt;
}

TEST(ElementTypeTest, AgreesWithPlainComparison) {
  // Every string of up to two bytes, and every three-byte string of the bytes
  // that names use and a few others.
  std::string name;
  for (std::size_t size = 0; size <= 2; ++size) {
    name.assign(size, '\0');
    for (std::uint32_t bits = 0; bits < (1u << (8 * size)); ++bits) {
      for (std::size_t i = 0; i < size; ++i) name[i] = static_cast<char>(bits >> (8 * i));
      ASSERT_EQ(element_type_from_name(name), by_comparing(name)) << ::testing::PrintToString(name);
    }
  }
  const std::string_view kBytes = "BCFIU0123468LOEMNZ_ ab\0\xff"sv;
  for (char a : kBytes) {
    for (char b : kBytes) {
      for (char c : kBytes) {
        const char three[] = {a, b, c};
        const std::string_view name3(three, 3);
        ASSERT_EQ(element_type_from_name(name3), by_comparing(name3)) << ::testing::PrintToString(std::string(name3));
      }
    }
  }
  // Every name with any one byte changed, removed or added.
  for (const NamedElementType& named : kNamedElementTypes) {
    const std::string base(named.name);
    for (std::size_t at = 0; at <= base.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string changed = base;
        if (at < base.size()) {
          changed[at] = static_cast<char>(byte);
          EXPECT_EQ(element_type_from_name(changed), by_comparing(changed)) << ::testing::PrintToString(changed);
        }
        std::string longer = base;
        longer.insert(at, 1, static_cast<char>(byte));
        EXPECT_EQ(element_type_from_name(longer), by_comparing(longer)) << ::testing::PrintToString(longer);
      }
      if (at < base.size()) {
        const std::string shorter = base.substr(0, at) + base.substr(at + 1);
        EXPECT_EQ(element_type_from_name(shorter), by_comparing(shorter)) << ::testing::PrintToString(shorter);
      }
    }
  }
}

TEST(ElementTypeTest, UnknownNameMessageListsEveryName) {
  EXPECT_EQ(unknown_element_type_message("f32"),
            "unknown variant `f32`, expected one of `BOOL`, `F4`, `F6_E2M3`, `F6_E3M2`, `U8`, `I8`, `F8_E5M2`, "
            "`F8_E4M3`, `F8_E8M0`, `F8_E4M3FNUZ`, `F8_E5M2FNUZ`, `I16`, `U16`, `F16`, `BF16`, `I32`, `U32`, "
            "`F32`, `C64`, `F64`, `I64`, `U64`");
}

}  // namespace
}  // namespace tolva
