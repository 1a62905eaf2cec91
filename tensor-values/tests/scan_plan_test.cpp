// How a scan is cut into chunks: whole elements only, every element of every
// read tensor exactly once, chunks never across a tensor's edge, and a
// bounded number of chunk summaries whatever the size of the files.
#include "scan_plan.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <map>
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

  // Per read tensor (by entry): where its chunks start, and the elements covered.
  std::map<std::uint32_t, std::vector<std::uint64_t>> starts;
  std::map<std::uint32_t, std::uint64_t> covered;
  std::map<std::uint32_t, std::uint64_t> elements;
  for (std::uint64_t number = 0; number < plan.item_count(); ++number) {
    const ScanItem item = plan.item(number);
    if (item.target->run()) {
      // A run reads each of its tensors whole.
      plan.for_each_in_run(*item.target, [&](const WholeTensor& tensor) {
        EXPECT_FALSE(starts.contains(tensor.entry)) << "item " << number;
        starts[tensor.entry].push_back(0);
        covered[tensor.entry] += tensor.elements;
        elements[tensor.entry] = tensor.elements;
      });
      continue;
    }
    const std::uint32_t entry = item.target->entry;
    // Items come tensor after tensor, each tensor's chunks in order.
    EXPECT_EQ(item.begin, covered[entry]) << "item " << number;
    EXPECT_GT(item.count, 0u);
    starts[entry].push_back(item.begin);
    covered[entry] += item.count;
    elements[entry] = item.target->elements;
  }
  std::vector<std::vector<std::uint64_t>> chunk_starts;
  for (const auto& [entry, tensor_starts] : starts) chunk_starts.push_back(tensor_starts);
  EXPECT_EQ(chunk_starts, GetParam().chunk_starts);
  EXPECT_EQ(covered, elements);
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

TEST(ScanPlan, SmallTensorsAreReadInRunsOfOneFile) {
  // Scalars, a tensor of a type not read between them, and a tensor of two chunks that ends a run.
  constexpr std::uint32_t kScalars = ScanPlan::kMaxRunTensors + 10;
  PlantedFile first;
  for (std::uint32_t i = 0; i < kScalars; ++i) first.add("s." + std::to_string(i), "F32", {}, std::vector<std::uint8_t>(4));
  first.add("flags", "BOOL", {3}, std::vector<std::uint8_t>(3));
  constexpr std::uint64_t kChunk = 1 << 20;
  first.add("big", "U8", {kChunk + 1}, std::vector<std::uint8_t>(kChunk + 1));
  first.add("after", "I16", {2}, std::vector<std::uint8_t>(4));
  PlantedFile second;
  second.add("other", "F32", {2}, std::vector<std::uint8_t>(8));
  const TensorIndex* files[] = {&first.index(), &second.index()};
  std::vector<FileValueScan> results;
  const ScanPlan plan(files, kChunk, results);
  // The first scalar alone (the first progress report comes early), runs of
  // kMaxRunTensors scalars, then the rest of the scalars up to the big
  // tensor, its two chunks, the tensor after it, and the second file's own run.
  std::vector<std::pair<bool, std::uint64_t>> items;  // run, tensors read (or the chunk)
  for (std::uint64_t number = 0; number < plan.item_count(); ++number) {
    const ScanItem item = plan.item(number);
    std::uint64_t read = 0;
    if (item.target->run()) plan.for_each_in_run(*item.target, [&](const WholeTensor&) { ++read; });
    items.emplace_back(item.target->run(), item.target->run() ? read : item.chunk);
  }
  EXPECT_EQ(items, (std::vector<std::pair<bool, std::uint64_t>>{{true, 1},
                                                                 {true, ScanPlan::kMaxRunTensors},
                                                                 {true, 9},
                                                                 {false, 0},
                                                                 {false, 1},
                                                                 {true, 1},
                                                                 {true, 1}}));
  EXPECT_EQ(plan.total_bytes(), kScalars * 4u + kChunk + 1 + 4u + 8u);
}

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
