// The scan as a whole: the same figures whatever the threads and chunks,
// several files at once, progress and cancellation.
#include "tolva/tensor-values/value_scanner.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "planted_file.hpp"
#include "random_tensors.hpp"
#include "reference_statistics.hpp"

namespace tolva::test {
namespace {

ValueScanOptions threads_and_chunks(unsigned threads, std::uint64_t chunk_bytes) {
  ValueScanOptions options;
  options.threads = threads;
  options.chunk_bytes = chunk_bytes;
  return options;
}

class ThreadsAndChunks : public testing::TestWithParam<std::uint64_t> {};

// Chunk sizes of one byte, of sizes that are no multiple of any element and
// of whole blocks put chunk boundaries everywhere: inside what would be
// elements, at tensor edges, mid-block.
TEST_P(ThreadsAndChunks, SameFiguresAsTheReference) {
  const std::vector<RandomTensor> tensors = mixed_tensors();
  PlantedFile file;
  add_all(file, tensors);
  const TensorIndex* files[] = {&file.index()};
  std::vector<TensorStatistics> first_run;
  for (const unsigned threads : {1u, 2u, 8u}) {
    const auto scan = scan_values(files, threads_and_chunks(threads, GetParam()));
    ASSERT_TRUE(scan.has_value());
    const StatisticsTable& results = scan->at(0).tensors;
    ASSERT_EQ(results.size(), tensors.size());
    for (std::size_t i = 0; i < tensors.size(); ++i) {
      const std::string what = tensors[i].dtype + " tensor " + tensors[i].name + ", " + std::to_string(threads) +
                               " threads";
      const TensorStatistics expected = reference_statistics(tensors[i].dtype, tensors[i].elements);
      expect_same_counts(results[i], expected, what);
      expect_moments_near(results[i], expected, 1e-9, what);
      // Chunks merge in a fixed order: not even the last bits depend on the threads.
      if (first_run.size() == tensors.size()) {
        EXPECT_EQ(results[i].mean, first_run[i].mean) << what;
        EXPECT_EQ(results[i].std, first_run[i].std) << what;
      }
    }
    if (first_run.empty()) first_run.assign(results.begin(), results.end());
  }
}

INSTANTIATE_TEST_SUITE_P(ChunkBytes, ThreadsAndChunks, testing::Values(1, 3, 6, 7, 4096, 8192 + 2, 4u << 20));

// Runs of zero bytes take a shorter way through the float loops than any
// other block: every element type, all zeros or with one other value at the
// edges of the blocks (2048 elements for F32 and F64, up to 8192 for the 16-bit
// types) and of the tensor. A negative zero is not a zero byte: it takes the
// long way and is the minimum, whichever block holds it. Chunks of 4098 bytes
// cut blocks in two.
TEST(ValueScanner, ZeroBlocksAndOneOtherValueAnywhere) {
  constexpr std::size_t kCount = 3 * 8192 + 5;
  struct Planted {
    const char* what;
    std::uint64_t bits;  // bit 63 stands for the type's sign bit
  };
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  const Planted planted[] = {{"nothing", 0}, {"-0", kSign}, {"the smallest subnormal", 1}};
  const std::size_t positions[] = {0, 2047, 2048, 8191, 8192, 8193, kCount - 1};
  const char* dtypes[] = {"F32", "F64", "BF16", "F16", "F8_E4M3", "F8_E5M2", "I8", "U8", "I16", "U16", "I32", "U32",
                          "I64", "U64"};

  std::vector<RandomTensor> tensors;
  for (const char* dtype : dtypes) {
    const unsigned width = element_width(dtype);
    const bool is_float = dtype[0] == 'F' || dtype[0] == 'B';
    for (const Planted& value : planted) {
      // The sign bit alone is the most negative integer, no zero: floats only.
      if (value.bits == kSign && !is_float) continue;
      const std::uint64_t bits = value.bits == kSign ? std::uint64_t{1} << (8 * width - 1) : value.bits;
      for (const std::size_t at : positions) {
        std::vector<std::uint64_t> elements(kCount, 0);
        elements[at] = bits;
        tensors.push_back({std::string(dtype) + " with " + value.what + " at " + std::to_string(at), dtype,
                           std::move(elements)});
        if (bits == 0) break;  // all zeros: once
      }
    }
  }
  PlantedFile file;
  add_all(file, tensors);
  const TensorIndex* files[] = {&file.index()};
  for (const std::uint64_t chunk_bytes : {std::uint64_t{4u << 20}, std::uint64_t{4098}}) {
    const auto scan = scan_values(files, threads_and_chunks(2, chunk_bytes));
    ASSERT_TRUE(scan.has_value());
    const StatisticsTable& results = scan->at(0).tensors;
    ASSERT_EQ(results.size(), tensors.size());
    for (std::size_t i = 0; i < tensors.size(); ++i) {
      const std::string what = tensors[i].name + ", chunks of " + std::to_string(chunk_bytes) + " bytes";
      const TensorStatistics& result = results[i];
      const TensorStatistics expected = reference_statistics(tensors[i].dtype, tensors[i].elements);
      expect_same_counts(result, expected, what);
      expect_moments_near(result, expected, 1e-9, what);
      ASSERT_TRUE(result.min && result.max) << what;
      // The sign of a zero shows in the reports ("min": -0).
      const bool negative_zero = tensors[i].name.find(" -0 ") != std::string::npos;
      if (*result.min == 0) {
        EXPECT_EQ(std::signbit(*result.min), negative_zero) << what;
      }
      if (*result.max == 0) {
        EXPECT_FALSE(std::signbit(*result.max)) << what;
      }
      if (expected.mean && *expected.mean == 0) {
        EXPECT_EQ(*result.mean, 0) << what;
        EXPECT_EQ(*result.std, 0) << what;
      }
    }
  }
}

TEST(ValueScanner, ScansSeveralFilesIntoTheirOwnResults) {
  std::mt19937_64 random(7);
  PlantedFile first;
  PlantedFile second;
  const auto a = random_elements("F32", 3000, random);
  const auto b = random_elements("BF16", 5, random);
  first.add("a", "F32", {3000}, little_endian(a, 4));
  second.add("flag", "BOOL", {1}, {1});
  second.add("b", "BF16", {5}, little_endian(b, 2));
  const TensorIndex* files[] = {&first.index(), &second.index()};
  const auto scan = scan_values(files, threads_and_chunks(2, 1000));
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->size(), 2u);
  EXPECT_EQ((*scan)[0].scanned_bytes, 12000u);
  EXPECT_EQ((*scan)[0].skipped_tensors, 0u);
  EXPECT_EQ((*scan)[1].scanned_bytes, 10u);
  EXPECT_EQ((*scan)[1].skipped_tensors, 1u);
  expect_same_counts((*scan)[0].tensors.at(0), reference_statistics("F32", a), "a");
  expect_same_counts((*scan)[1].tensors.at(1), reference_statistics("BF16", b), "b");
}

TEST(ValueScanner, NoFilesAndEmptyFiles) {
  EXPECT_TRUE(scan_values({})->empty());
  PlantedFile empty;
  const TensorIndex* files[] = {&empty.index()};
  const auto scan = scan_values(files);
  ASSERT_TRUE(scan.has_value());
  EXPECT_TRUE(scan->at(0).tensors.empty());
  EXPECT_EQ(scan->at(0).scanned_bytes, 0u);
}

// A file of many chunks.
struct LongScan {
  static constexpr std::uint64_t kElements = 4u << 20;
  static constexpr std::uint64_t kChunkBytes = 4096;
  PlantedFile file;
  std::uint64_t bytes = kElements * 4;
  LongScan() {
    std::vector<std::uint8_t> data(bytes);
    const std::uint32_t one = 0x3f800000;
    for (std::uint64_t i = 0; i < kElements; ++i) std::memcpy(data.data() + 4 * i, &one, 4);
    file.add("big", "F32", {kElements}, std::move(data));
    file.index();
  }
};

// Built once: the scans only read it.
LongScan& long_scan() {
  static LongScan scan;
  return scan;
}

TEST(ValueScanner, ProgressComesFromTheCallingThreadRisingToTheTotal) {
  LongScan& scan = long_scan();
  struct Call {
    std::uint64_t done, total;
    std::thread::id thread;
    std::chrono::steady_clock::time_point when;
  };
  std::vector<Call> calls;
  const TensorIndex* files[] = {&scan.file.index()};
  ValueScanOptions options = threads_and_chunks(8, LongScan::kChunkBytes);
  options.progress = [&](std::uint64_t done, std::uint64_t total) {
    calls.push_back({done, total, std::this_thread::get_id(), std::chrono::steady_clock::now()});
  };
  const auto result = scan_values(files, options);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().done, scan.bytes);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].total, scan.bytes);
    EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
    if (i == 0) continue;
    EXPECT_GE(calls[i].done, calls[i - 1].done);
    // At most ten a second, the first (after the first chunk) and the closing call aside.
    if (i > 1 && i + 1 < calls.size()) {
      EXPECT_GE(calls[i].when - calls[i - 1].when, std::chrono::milliseconds(100));
    }
  }
}

TEST(ValueScanner, CancelledBeforeStartingScansNothing) {
  LongScan& scan = long_scan();
  std::atomic<bool> cancel{true};
  int progress_calls = 0;
  const TensorIndex* files[] = {&scan.file.index()};
  ValueScanOptions options;
  options.progress = [&](std::uint64_t, std::uint64_t) { ++progress_calls; };
  options.cancel = &cancel;
  const auto result = scan_values(files, options);
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(progress_calls, 0);
}

TEST(ValueScanner, CancelledMidwayStopsWithoutResults) {
  LongScan& scan = long_scan();
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> seen;
  const TensorIndex* files[] = {&scan.file.index()};
  ValueScanOptions options = threads_and_chunks(2, LongScan::kChunkBytes);
  options.progress = [&](std::uint64_t done, std::uint64_t) {
    seen.push_back(done);
    cancel = true;
  };
  options.cancel = &cancel;
  const auto result = scan_values(files, options);
  if (result.has_value()) {
    // On a loaded machine the other thread can take every chunk before the
    // calling thread, which alone reports, takes one: the only report is then
    // the closing one, after the scan, too late to stop it.
    EXPECT_EQ(seen, std::vector<std::uint64_t>{scan.bytes});
    return;
  }
  // One report, then the stop: no closing report of the whole.
  ASSERT_EQ(seen.size(), 1u);
  // The other thread may have read every other chunk while the calling thread
  // read its first (a loaded machine), so that first report can be the total.
  EXPECT_LE(seen[0], scan.bytes);
}

TEST(ValueScanner, ProgressCallbackThatThrowsEndsTheScan) {
  LongScan& scan = long_scan();
  const TensorIndex* files[] = {&scan.file.index()};
  ValueScanOptions options = threads_and_chunks(2, LongScan::kChunkBytes);
  options.progress = [](std::uint64_t, std::uint64_t) { throw std::runtime_error("terminal gone"); };
  EXPECT_THROW((void)scan_values(files, options), std::runtime_error);
}

}  // namespace
}  // namespace tolva::test
