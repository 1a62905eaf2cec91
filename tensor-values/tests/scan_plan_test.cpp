// How a scan is cut into chunks: whole elements only, every element of every
// read tensor exactly once, chunks never across a tensor's edge, and a
// bounded number of chunk summaries whatever the size of the files.
#include "scan_plan.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "planted_file.hpp"

namespace tolva::test {
namespace {

struct Cut {
  std::uint64_t chunk_bytes;
  std::vector<std::vector<std::uint64_t>> chunk_starts;  // per read tensor
};

void PrintTo(const Cut& cut, std::ostream* out) { *out << cut.chunk_bytes << "-byte chunks"; }

class ChunkCuts : public testing::TestWithParam<Cut> {};

TEST_P(ChunkCuts, CoverEveryElementOnceInWholeElements) {
  PlantedFile file;
  file.add("bytes", "U8", {5}, std::vector<std::uint8_t>(5));
  file.add("halves", "BF16", {5}, std::vector<std::uint8_t>(10));
  file.add("flags", "BOOL", {3}, std::vector<std::uint8_t>(3));
  file.add("singles", "F32", {3}, std::vector<std::uint8_t>(12));
  const TensorIndex* files[] = {&file.index()};
  std::vector<FileValueScan> results;
  const ScanPlan plan(files, GetParam().chunk_bytes, results);
  EXPECT_EQ(plan.total_bytes(), 5u + 10u + 12u);
  ASSERT_EQ(plan.targets().size(), GetParam().chunk_starts.size());

  std::vector<std::vector<std::uint64_t>> starts(plan.targets().size());
  std::vector<std::uint64_t> covered(plan.targets().size());
  for (std::uint64_t number = 0; number < plan.item_count(); ++number) {
    const ScanItem item = plan.item(number);
    const auto target = static_cast<std::size_t>(item.target - plan.targets().data());
    // Items come tensor after tensor, each tensor's chunks in order.
    EXPECT_EQ(item.begin, covered[target]) << "item " << number;
    EXPECT_GT(item.count, 0u);
    starts[target].push_back(item.begin);
    covered[target] += item.count;
  }
  EXPECT_EQ(starts, GetParam().chunk_starts);
  for (std::size_t i = 0; i < plan.targets().size(); ++i) EXPECT_EQ(covered[i], plan.targets()[i].elements);
}

INSTANTIATE_TEST_SUITE_P(
    ChunkBytes, ChunkCuts,
    testing::Values(
        // Smaller than an element: one element per chunk.
        Cut{1, {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {0, 1, 2}}},
        // Seven bytes: seven U8, three BF16 or one F32 per chunk, never a part.
        Cut{7, {{0}, {0, 3}, {0, 1, 2}}},
        Cut{8, {{0}, {0, 4}, {0, 2}}},
        // Larger than any tensor: one chunk each, ending at the tensor's edge.
        Cut{1 << 20, {{0}, {0}, {0}}}));

TEST(ScanPlan, ChunkSummariesStayBoundedForATerabyte) {
  // A terabyte file that is never read: the header in the first page of an
  // anonymous mapping that reserves no memory.
  constexpr std::uint64_t kDataBytes = std::uint64_t{1} << 40;
  std::string header = R"({"huge":{"dtype":"F32","shape":[)" + std::to_string(kDataBytes / 4) +
                       R"(],"data_offsets":[0,)" + std::to_string(kDataBytes) + "]}}";
  while ((8 + header.size()) % 8 != 0) header += ' ';
  const std::uint64_t size = 8 + header.size() + kDataBytes;
  void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) GTEST_SKIP() << "no address space for a terabyte mapping";
  auto* bytes = static_cast<std::uint8_t*>(mapping);
  const std::uint64_t length = header.size();
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
  std::memcpy(bytes + 8, header.data(), header.size());
  {
    const auto index = TensorIndex::parse({bytes, size});
    ASSERT_TRUE(index.has_value());
    const TensorIndex* files[] = {&*index};
    std::vector<FileValueScan> results;
    const ScanPlan plan(files, 4096, results);
    EXPECT_EQ(plan.total_bytes(), kDataBytes);
    EXPECT_LE(plan.item_count(), ScanPlan::kMaxChunks);
    EXPECT_LE(plan.slot_count(), ScanPlan::kMaxChunks);
    const ScanItem last = plan.item(plan.item_count() - 1);
    EXPECT_EQ(last.begin + last.count, kDataBytes / 4);
  }
  ::munmap(mapping, size);
}

}  // namespace
}  // namespace tolva::test
