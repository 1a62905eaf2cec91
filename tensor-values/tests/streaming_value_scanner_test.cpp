// The scan of bytes that pass once: fed in pieces of any size, it gives the
// figures of the scan of the mapped file to the last bit, file by file.
#include "tolva/tensor-values/streaming_value_scanner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "planted_file.hpp"
#include "random_tensors.hpp"
#include "reference_statistics.hpp"

namespace tolva::test {
namespace {

// Where a planted file's data section starts: after the length and the header.
std::uint64_t data_offset(const PlantedFile& file) {
  std::uint64_t length = 0;
  std::memcpy(&length, file.bytes().data(), 8);
  return 8 + length;
}

StreamedFile streamed(PlantedFile& file) {
  const TensorIndex& index = file.index();
  return StreamedFile{&index, data_offset(file), file.bytes().size()};
}

// Feeds the whole file in pieces of `piece` bytes (the last one shorter).
bool feed_in_pieces(StreamingValueScanner& scanner, std::size_t number, const std::vector<std::uint8_t>& bytes,
                    std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!scanner.feed(number, std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)))) return false;
  }
  return true;
}

void expect_identical(const TensorStatistics& actual, const TensorStatistics& expected, const std::string& what) {
  expect_same_counts(actual, expected, what);
  // Not near: equal, the last bit included.
  EXPECT_EQ(actual.mean, expected.mean) << what;
  EXPECT_EQ(actual.std, expected.std) << what;
}

void expect_identical(const FileValueScan& actual, const FileValueScan& expected, const std::string& what) {
  EXPECT_EQ(actual.scanned_bytes, expected.scanned_bytes) << what;
  EXPECT_EQ(actual.skipped_tensors, expected.skipped_tensors) << what;
  EXPECT_EQ(actual.cut_short, false) << what;
  ASSERT_EQ(actual.tensors.size(), expected.tensors.size()) << what;
  for (std::size_t i = 0; i < actual.tensors.size(); ++i) {
    expect_identical(actual.tensors[i], expected.tensors[i], what + ", tensor " + std::to_string(i));
  }
}

ValueScanOptions with_chunks(std::uint64_t chunk_bytes) {
  ValueScanOptions options;
  options.chunk_bytes = chunk_bytes;
  return options;
}

// Every element type read, tensors whose data order is not their name order,
// a tensor of no elements and one of a type not read among them.
PlantedFile& mixed_file() {
  static PlantedFile file = [] {
    PlantedFile planted;
    std::mt19937_64 random(41);
    planted.add("zz.first", "F32", {50000}, little_endian(random_elements("F32", 50000, random), 4));
    planted.add("aa.flags", "BOOL", {3}, {1, 0, 1});
    planted.add("mm.empty", "F16", {0, 4}, {});
    add_all(planted, mixed_tensors());
    planted.add("bb.last", "BF16", {3, 7001}, little_endian(random_elements("BF16", 21003, random), 2));
    planted.index();
    return planted;
  }();
  return file;
}

// The chunks of the plan and the pieces of the stream cut the tensors at
// every kind of place: inside elements, inside the float loops' blocks, at
// and across tensor edges, in the header.
class PiecesAndChunks : public testing::TestWithParam<std::tuple<std::uint64_t, std::size_t>> {};

TEST_P(PiecesAndChunks, SameFiguresAsTheMappedScanToTheLastBit) {
  const auto [chunk_bytes, piece] = GetParam();
  PlantedFile& file = mixed_file();
  const TensorIndex* indexes[] = {&file.index()};
  const auto mapped = scan_values(indexes, with_chunks(chunk_bytes));
  ASSERT_TRUE(mapped.has_value());

  const StreamedFile files[] = {streamed(file)};
  StreamingValueScanner scanner(files, with_chunks(chunk_bytes));
  EXPECT_TRUE(scanner.reads(0));
  ASSERT_TRUE(feed_in_pieces(scanner, 0, file.bytes(), piece));
  const auto streamed_scan = scanner.finish();
  ASSERT_TRUE(streamed_scan.has_value());
  ASSERT_EQ(streamed_scan->size(), 1u);
  expect_identical(streamed_scan->at(0), mapped->at(0),
                   std::to_string(chunk_bytes) + "-byte chunks, " + std::to_string(piece) + "-byte pieces");
}

INSTANTIATE_TEST_SUITE_P(Cuts, PiecesAndChunks,
                         testing::Combine(testing::Values(std::uint64_t{7}, std::uint64_t{4096},
                                                          std::uint64_t{8192 + 2}, std::uint64_t{4} << 20),
                                          testing::Values(std::size_t{1}, std::size_t{3}, std::size_t{4093},
                                                          std::size_t{16384}, std::size_t{1} << 24)));

// The figures are right, too, not only the same: against the plain reference.
TEST(StreamingValueScanner, FiguresMatchTheReference) {
  const std::vector<RandomTensor> tensors = mixed_tensors();
  PlantedFile file;
  add_all(file, tensors);
  const StreamedFile files[] = {streamed(file)};
  StreamingValueScanner scanner(files);
  ASSERT_TRUE(feed_in_pieces(scanner, 0, file.bytes(), 777));
  const auto scan = scanner.finish();
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->at(0).tensors.size(), tensors.size());
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    const std::string what = tensors[i].dtype + " tensor " + tensors[i].name;
    const TensorStatistics expected = reference_statistics(tensors[i].dtype, tensors[i].elements);
    expect_same_counts(scan->at(0).tensors[i], expected, what);
    expect_moments_near(scan->at(0).tensors[i], expected, 1e-9, what);
  }
}

// Two files, one cut short: the other keeps its figures, the cut one has
// none; a file with nothing to read needs no bytes at all.
TEST(StreamingValueScanner, FileCutShortLosesItsFiguresAlone) {
  std::mt19937_64 random(3);
  PlantedFile whole;
  PlantedFile cut;
  PlantedFile flags;
  whole.add("a", "F32", {3000}, little_endian(random_elements("F32", 3000, random), 4));
  cut.add("b", "BF16", {9000}, little_endian(random_elements("BF16", 9000, random), 2));
  cut.add("c", "I32", {10}, little_endian(random_elements("I32", 10, random), 4));
  flags.add("f", "BOOL", {2}, {0, 1});
  const TensorIndex* indexes[] = {&whole.index(), &cut.index(), &flags.index()};
  const auto mapped = scan_values(indexes);
  ASSERT_TRUE(mapped.has_value());

  const StreamedFile files[] = {streamed(whole), streamed(cut), streamed(flags)};
  for (const bool told : {true, false}) {
    StreamingValueScanner scanner(files);
    EXPECT_EQ(scanner.total_bytes(), 12000u + 18000u + 40u);
    EXPECT_FALSE(scanner.reads(2));
    // Interleaved, as parallel transfers would feed them.
    const std::vector<std::uint8_t>& cut_bytes = cut.bytes();
    ASSERT_TRUE(scanner.feed(1, std::span(cut_bytes).first(cut_bytes.size() / 2)));
    ASSERT_TRUE(feed_in_pieces(scanner, 0, whole.bytes(), 1000));
    if (told) scanner.abandon(1);
    const auto scan = scanner.finish();
    ASSERT_TRUE(scan.has_value());
    expect_identical(scan->at(0), mapped->at(0), "the whole file");
    EXPECT_TRUE(scan->at(1).cut_short);
    EXPECT_EQ(scan->at(1).scanned_bytes, 0u);
    for (const TensorStatistics& statistics : scan->at(1).tensors) EXPECT_FALSE(statistics.scanned);
    EXPECT_EQ(scan->at(1).tensors.at(0).elements, 9000u);
    expect_identical(scan->at(2), mapped->at(2), "the file of flags");
  }
}

TEST(StreamingValueScanner, BytesPastTheFileAreIgnored) {
  PlantedFile file;
  file.add("x", "F32", {2}, little_endian({0x3f800000, 0x40000000}, 4));
  file.index();
  std::vector<std::uint8_t> longer = file.bytes();
  longer.insert(longer.end(), {0xff, 0xff, 0xff, 0x7f});
  const StreamedFile files[] = {streamed(file)};
  StreamingValueScanner scanner(files);
  ASSERT_TRUE(scanner.feed(0, longer));
  const auto scan = scanner.finish();
  ASSERT_TRUE(scan.has_value());
  EXPECT_EQ(scan->at(0).tensors.at(0).nan, 0u);
  EXPECT_EQ(scan->at(0).tensors.at(0).max, 2.0);
}

TEST(StreamingValueScanner, ProgressRisesToTheTotal) {
  PlantedFile& file = mixed_file();
  const StreamedFile files[] = {streamed(file)};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  ValueScanOptions options;
  options.progress = [&](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
  StreamingValueScanner scanner(files, options);
  ASSERT_TRUE(feed_in_pieces(scanner, 0, file.bytes(), 4096));
  ASSERT_TRUE(scanner.finish().has_value());
  ASSERT_GE(calls.size(), 2u);
  EXPECT_GT(calls.front().first, 0u);
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back().first, scanner.total_bytes());
  for (const auto& call : calls) EXPECT_EQ(call.second, scanner.total_bytes());
}

TEST(StreamingValueScanner, CancelStopsTheFeedingAndGivesNoResults) {
  PlantedFile& file = mixed_file();
  const StreamedFile files[] = {streamed(file)};
  std::atomic<bool> cancel{false};
  int progress_calls = 0;
  ValueScanOptions options;
  options.cancel = &cancel;
  options.progress = [&](std::uint64_t, std::uint64_t) {
    ++progress_calls;
    cancel = true;
  };
  StreamingValueScanner scanner(files, options);
  EXPECT_FALSE(feed_in_pieces(scanner, 0, file.bytes(), 4096));
  EXPECT_FALSE(scanner.finish().has_value());
  EXPECT_EQ(progress_calls, 1);
}

TEST(StreamingValueScanner, ProgressCallbackThatThrowsLeavesFeed) {
  PlantedFile& file = mixed_file();
  const StreamedFile files[] = {streamed(file)};
  ValueScanOptions options;
  options.progress = [](std::uint64_t, std::uint64_t) { throw std::runtime_error("terminal gone"); };
  StreamingValueScanner scanner(files, options);
  EXPECT_THROW((void)feed_in_pieces(scanner, 0, file.bytes(), 1 << 20), std::runtime_error);
}

TEST(StreamingValueScanner, NoFiles) {
  StreamingValueScanner scanner({});
  EXPECT_EQ(scanner.total_bytes(), 0u);
  const auto scan = scanner.finish();
  ASSERT_TRUE(scan.has_value());
  EXPECT_TRUE(scan->empty());
}

}  // namespace
}  // namespace tolva::test
