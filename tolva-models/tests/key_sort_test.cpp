// The stable sort by a 64-bit key, on either side of the size where it changes method.
#include "key_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace tolva {
namespace {

struct Record {
  std::uint64_t key;
  std::uint32_t order;  // where it was before the sort
  bool operator==(const Record&) const = default;
};

TEST(KeySortTest, SortsStablyAsAComparisonSortWould) {
  std::mt19937_64 random(17);
  for (const std::size_t size : {0, 1, 2, 3, 63, 64, 65, 1000}) {
    // Keys that share their high bytes and repeat, as name prefixes do, and some that do not.
    for (const std::uint64_t spread : {std::uint64_t{7}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
      std::vector<Record> records;
      for (std::uint32_t i = 0; i < size; ++i) {
        records.push_back({0x6c61796572732e00 + random() % spread, i});
      }
      std::vector<Record> expected = records;
      std::stable_sort(expected.begin(), expected.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
      sort_by_key(records);
      EXPECT_EQ(records, expected) << size << " records, keys spread over " << spread;
    }
  }
}

}  // namespace
}  // namespace tolva
