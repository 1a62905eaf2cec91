// Exact figures of tensors whose every element is chosen: the special values
// of each element type, checked against literal expectations and against the
// plain reference computation.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "planted_file.hpp"
#include "reference_statistics.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva::test {
namespace {

// One parameterised case: an element type, its elements as raw bit patterns, and the counts and
// extremes the scan must report for them.
struct Planted {
  std::string label;
  std::string dtype;
  std::vector<std::uint64_t> elements;  // bit patterns
  // Expected counts of NaN, of positive and negative infinity, of zeros of either sign, and of
  // elements whose magnitude exceeds 1e30.
  std::uint64_t nan, pos_inf, neg_inf, zeros, huge;
  // These stay empty when no element is finite, as for tensors of only NaN or infinities.
  std::optional<double> min, max;
};

// Lets gtest show the label in failure messages instead of the struct's bytes.
void PrintTo(const Planted& planted, std::ostream* out) { *out << planted.label; }

// Plants the elements as a one-dimensional tensor named t in a fresh file and scans that file
// alone. If the scan fails, it records the failure and returns default statistics so the caller's
// checks still run.
TensorStatistics scan_one(const Planted& planted, unsigned threads = 1, std::uint64_t chunk_bytes = 4u << 20) {
  PlantedFile file;
  file.add("t", planted.dtype, {planted.elements.size()},
           little_endian(planted.elements, element_width(planted.dtype)));
  // The index refers to the file's bytes, so file must outlive the scan_values call.
  const TensorIndex* files[] = {&file.index()};
  ValueScanOptions options;
  options.threads = threads;
  options.chunk_bytes = chunk_bytes;
  const auto scan = scan_values(files, options);
  EXPECT_TRUE(scan.has_value());
  return scan ? scan->at(0).tensors.at(0) : TensorStatistics{};
}

class PlantedValues : public testing::TestWithParam<Planted> {};

TEST_P(PlantedValues, CountsAndExtremesAreExact) {
  const Planted& planted = GetParam();
  const TensorStatistics actual = scan_one(planted);
  const TensorStatistics reference = reference_statistics(planted.dtype, planted.elements);
  // Starting from the reference keeps its scanned flag, element count, mean and deviation; only
  // the hand-written counts and extremes replace its own.
  TensorStatistics literal = reference;
  literal.nan = planted.nan;
  literal.pos_inf = planted.pos_inf;
  literal.neg_inf = planted.neg_inf;
  literal.zeros = planted.zeros;
  literal.huge = planted.huge;
  literal.min = planted.min;
  literal.max = planted.max;
  // The literal expectations, which are the reference's too.
  expect_same_counts(actual, literal, "scan");
  // Checking the reference against the literals as well means a decoding mistake shared by the
  // scanner and the reference still fails.
  expect_same_counts(reference, literal, "reference");
  // Moments get a relative tolerance of 1e-12 of |mean| + std rather than exact equality.
  expect_moments_near(actual, reference, 1e-12, "scan");
}

// Chunking and merging across threads must change nothing, so counts and extremes must equal the
// one-thread scan exactly.
TEST_P(PlantedValues, EveryElementItsOwnChunkOnEightThreads) {
  const Planted& planted = GetParam();
  const TensorStatistics whole = scan_one(planted);
  // A 1-byte chunk is smaller than any element, so each element becomes its own chunk, spread over
  // eight threads.
  const TensorStatistics split = scan_one(planted, 8, 1);
  expect_same_counts(split, whole, "split");
  expect_moments_near(split, reference_statistics(planted.dtype, planted.elements), 1e-12, "split");
}

constexpr double kF32Max = FLT_MAX;
constexpr double kF64Max = DBL_MAX;
// An empty optional, used as min and max for tensors with no finite element.
const std::optional<double> kNone;

// Integer extremes are compared after conversion to double. That is why the I64 maximum is 0x1p63
// and the U64 maximum is 0x1p64: 2^63 - 1 and 2^64 - 1 round up to those powers of two.
INSTANTIATE_TEST_SUITE_P(
    ElementTypes, PlantedValues,
    testing::Values(
        // NaN with payloads and either sign, signed infinities, both zeros,
        // the smallest subnormals, the largest finite values, and the floats
        // on either side of 1e30.
        Planted{"F32", "F32",
                {0x7fc00000, 0x7f800001, 0xffc00123, 0x7fffffff, 0x7f800000, 0xff800000, 0xff800000, 0x00000000,
                 0x80000000, 0x00000001, 0x80000001, 0x7f7fffff, 0xff7fffff, 0x3fc00000, 0xc0100000, 0x7149f2ca,
                 0x7149f2c9},
                4, 1, 2, 2, 3, -kF32Max, kF32Max},
        Planted{"F64", "F64",
                {0x7ff8000000000000, 0x7ff0000000000001, 0xfff0000000000000, 0x7ff0000000000000, 0x0000000000000000,
                 0x8000000000000000, 0x0000000000000001, 0x7fefffffffffffff, 0xffefffffffffffff,
                 0x46293e5939a08cea /* 1e30 itself */, 0x46293e5939a08ceb, 0x4004000000000000 /* 2.5 */},
                2, 1, 1, 2, 3, -kF64Max, kF64Max},
        Planted{"BF16", "BF16",
                {0x7fc0, 0x7f81, 0xffc1, 0x7f80, 0xff80, 0x0000, 0x8000, 0x0001, 0x7f7f, 0xff7f, 0x714a, 0x7149,
                 0x3f80},
                3, 1, 1, 2, 3, -0x1.fep127, 0x1.fep127},
        Planted{"F16", "F16",
                {0x7e00, 0x7c01, 0xfe01, 0x7c00, 0xfc00, 0xfc00, 0x0000, 0x8000, 0x0001, 0x83ff, 0x0400, 0x7bff,
                 0xfbff, 0x3c00},
                3, 1, 2, 2, 0, -65504.0, 65504.0},
        // No infinities; S.1111.111 is NaN and S.1111.000 is 256.
        Planted{"F8_E4M3", "F8_E4M3", {0x7f, 0xff, 0x7e, 0xfe, 0x00, 0x80, 0x01, 0x78, 0x38}, 2, 0, 0, 2, 0,
                -448.0, 448.0},
        Planted{"F8_E5M2", "F8_E5M2",
                {0x7c, 0xfc, 0x7d, 0x7e, 0x7f, 0xff, 0x7b, 0xfb, 0x00, 0x80, 0x01, 0x3c}, 4, 1, 1, 2, 0, -57344.0,
                57344.0},
        Planted{"I8", "I8", {0x80, 0x7f, 0x00, 0x00, 0x05}, 0, 0, 0, 2, 0, -128.0, 127.0},
        Planted{"U8", "U8", {0x00, 0xff, 0x07}, 0, 0, 0, 1, 0, 0.0, 255.0},
        Planted{"I16", "I16", {0x8000, 0x7fff, 0x0000}, 0, 0, 0, 1, 0, -32768.0, 32767.0},
        Planted{"U16", "U16", {0xffff, 0x0001}, 0, 0, 0, 0, 0, 1.0, 65535.0},
        Planted{"I32", "I32", {0x80000000, 0x7fffffff, 0x00000000}, 0, 0, 0, 1, 0, -2147483648.0, 2147483647.0},
        Planted{"U32", "U32", {0xffffffff, 0x00000000}, 0, 0, 0, 1, 0, 0.0, 4294967295.0},
        Planted{"I64", "I64", {0x8000000000000000, 0x7fffffffffffffff, 0}, 0, 0, 0, 1, 0, -0x1p63, 0x1p63},
        Planted{"U64", "U64", {0xffffffffffffffff, 0}, 0, 0, 0, 1, 0, 0.0, 0x1p64},
        // Whole tensors of one kind.
        Planted{"F32 all zero", "F32", {0, 0x80000000, 0, 0, 0, 0}, 0, 0, 0, 6, 0, 0.0, 0.0},
        Planted{"BF16 all zero", "BF16", {0, 0, 0}, 0, 0, 0, 3, 0, 0.0, 0.0},
        Planted{"F16 only NaN", "F16", {0x7e00, 0xfe00, 0x7c01}, 3, 0, 0, 0, 0, kNone, kNone},
        Planted{"F8_E4M3 only NaN", "F8_E4M3", {0x7f, 0xff}, 2, 0, 0, 0, 0, kNone, kNone},
        Planted{"F32 only infinities", "F32", {0x7f800000, 0xff800000}, 0, 1, 1, 0, 0, kNone, kNone}),
    [](const testing::TestParamInfo<Planted>& info) {
      // Test names allow only letters, digits and underscores, so "F32 all zero" becomes
      // F32_all_zero.
      std::string name = info.param.label;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// A tensor of only zeros must give a mean and deviation of exactly 0, not merely within tolerance.
TEST(PlantedValues, AllZeroTensorHasZeroMeanAndDeviation) {
  const TensorStatistics statistics = scan_one({"zeros", "F32", {0, 0, 0, 0}, 0, 0, 0, 4, 0, 0.0, 0.0});
  EXPECT_EQ(statistics.mean, 0.0);
  EXPECT_EQ(statistics.std, 0.0);
}

// Integer tensors report min and max but leave mean and deviation empty, as the reference does for
// any type that is not a float.
TEST(PlantedValues, IntegersHaveNoMeanOrDeviation) {
  const TensorStatistics statistics = scan_one({"ints", "I32", {1, 2, 3}, 0, 0, 0, 0, 0, 1.0, 3.0});
  EXPECT_FALSE(statistics.mean.has_value());
  EXPECT_FALSE(statistics.std.has_value());
}

TEST(PlantedValues, NaNOnlyTensorHasNoFiniteFigures) {
  // Its one element counts as NaN, so the tensor is marked scanned yet has no min, max, mean or
  // deviation.
  const TensorStatistics statistics = scan_one({"nan", "F32", {0x7fc00000}, 1, 0, 0, 0, 0, kNone, kNone});
  EXPECT_TRUE(statistics.scanned);
  EXPECT_FALSE(statistics.min || statistics.max || statistics.mean || statistics.std);
}

// Types the scanner does not read are counted, not guessed at; empty tensors
// are scanned and have no figures.
TEST(PlantedValues, UnreadTypesAreSkippedAndCounted) {
  PlantedFile file;
  // The six tensors of types the scanner does not read come first, so the skipped ones are at
  // indices 0 to 5.
  file.add("flags", "BOOL", {3}, {1, 0, 1});
  // Four elements are stored in two bytes, so the element count must come from the shape, not from
  // the byte size.
  file.add("f4", "F4", {4}, {0x12, 0x34});
  file.add("f6", "F6_E2M3", {4}, {0, 0, 0});
  file.add("complex", "C64", {1}, little_endian({0}, 8));
  file.add("scale", "F8_E8M0", {2}, {0x7f, 0x80});
  file.add("fnuz", "F8_E4M3FNUZ", {1}, {0x80});
  // Shape {0, 5} holds zero elements and no bytes; the tensor is scanned yet adds nothing to
  // scanned_bytes.
  file.add("empty", "F32", {0, 5}, {});
  file.add("weights", "F16", {2}, little_endian({0x3c00, 0x4000}, 2));
  const TensorIndex* files[] = {&file.index()};
  const auto scan = scan_values(files);
  ASSERT_TRUE(scan.has_value());
  const FileValueScan& result = scan->at(0);
  EXPECT_EQ(result.skipped_tensors, 6u);
  // Only the two 2-byte F16 elements are read: 2 × 2 = 4 bytes.
  EXPECT_EQ(result.scanned_bytes, 4u);
  ASSERT_EQ(result.tensors.size(), 8u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_FALSE(result.tensors[i].scanned) << i;
    EXPECT_FALSE(result.tensors[i].min.has_value()) << i;
  }
  // Skipped tensors still report their element counts, taken from the shape.
  EXPECT_EQ(result.tensors[0].elements, 3u);
  EXPECT_EQ(result.tensors[1].elements, 4u);
  const TensorStatistics& empty = result.tensors[6];
  EXPECT_TRUE(empty.scanned);
  EXPECT_EQ(empty.elements, 0u);
  EXPECT_FALSE(empty.min || empty.max || empty.mean || empty.std);
  const TensorStatistics& weights = result.tensors[7];
  EXPECT_TRUE(weights.scanned);
  EXPECT_EQ(weights.min, 1.0);
  EXPECT_EQ(weights.max, 2.0);
  // Min 1 and max 2 give a mean of 1.5. The deviations of ±0.5 square to 0.25 each, so the
  // population deviation is sqrt(0.5 / 2) = 0.5.
  EXPECT_EQ(weights.mean, 1.5);
  EXPECT_EQ(weights.std, 0.5);
}

}  // namespace
}  // namespace tolva::test
