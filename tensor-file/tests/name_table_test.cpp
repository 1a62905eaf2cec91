// The name table's hash reads exactly the name's bytes, whatever surrounds
// them, and the table finds every name it holds.
#include "tolva/tensor-file/name_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tolva {
namespace {

TEST(NameTableTest, HashReadsOnlyTheNamesBytes) {
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string name;
    for (std::size_t i = 0; i < size; ++i) name += static_cast<char>('a' + (i * 7) % 26);
    const std::uint64_t alone = NameTable::hash(name);
    // The same bytes inside texts with other bytes before and after them.
    for (const char around : {'\0', 'x', '\xff'}) {
      const std::string text = std::string(9, around) + name + std::string(9, around);
      EXPECT_EQ(NameTable::hash(std::string_view(text).substr(9, size)), alone) << size;
    }
    // Any one byte changed changes the hash.
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = name;
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      EXPECT_NE(NameTable::hash(changed), alone) << size << " at " << at;
    }
    // So does one more byte, even a zero byte.
    EXPECT_NE(NameTable::hash(name + '\0'), alone) << size;
  }
}

TEST(NameTableTest, FindsEveryNameItHolds) {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("vision_model.encoder.layers." + std::to_string(i) + ".mlp.fc1.weight");
  names.push_back("");
  names.push_back("a");
  const auto name_of = [&](std::uint32_t number) { return std::string_view(names[number]); };
  NameTable table;
  table.reset(names.size());
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(table.find_or_insert(names[i], NameTable::hash(names[i]), i, name_of), NameTable::kAbsent);
  }
  for (std::uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(table.find(names[i], NameTable::hash(names[i]), name_of), i);
  for (std::string_view absent : {"b", "vision_model.encoder.layers.1000.mlp.fc1.weight", "vision_model"}) {
    EXPECT_EQ(table.find(absent, NameTable::hash(absent), name_of), NameTable::kAbsent) << absent;
  }
}

}  // namespace
}  // namespace tolva
