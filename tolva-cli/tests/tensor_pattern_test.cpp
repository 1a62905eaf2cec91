/*
 * Tests the tensor_pattern functions. One folds each all-digit, dot-separated part of a name into
 * "#". Another groups tensors into one row per folded name, element type and shape, in the order
 * first met. A third merges two sets of statistics. The merge is checked against statistics_of,
 * which computes directly over the concatenated values. Every pairing of sample lists is tried,
 * including empty, NaN-only and infinite ones.
 */
#include "tolva/cli/tensor_pattern.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace tolva::cli {
namespace {

TEST(FoldLayerNumbers, OnlyAllDigitPartsBecomeHashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"vision_model.encoder.layers.11.mlp.fc1.weight", "vision_model.encoder.layers.#.mlp.fc1.weight"},
      {"blocks.0.attn.3.weight", "blocks.#.attn.#.weight"},
      {"12", "#"},
      {"layer1.fc2.weight", "layer1.fc2.weight"},  // digits inside a part stay
      {"a..0.", "a..#."},                           // empty parts stay empty
      {"", ""},
      {"x.1a.2", "x.1a.#"},
      {"0.1.22", "#.#.#"},
      {".5", ".#"},
      {"a.b", "a.b"},
  };
  for (const auto& [name, pattern] : cases) EXPECT_EQ(fold_layer_numbers(name), pattern) << name;
}

TEST(FoldTensorPatterns, OneRowPerPatternTypeAndShapeInFirstOrder) {
  const std::uint64_t square[] = {2, 2};
  const std::uint64_t two[] = {2};
  const std::uint64_t three[] = {3};
  // Here l.#.w in F32 [2, 2] is met at 0 and 2 and in BF16 at 4. Likewise l.#.b in F32 [2] is at 1
  // and 5 and in F32 [3] at 3. That makes four rows.
  const std::vector<ListedTensor> tensors = {
      {"l.0.w", ElementType::F32, square, 4, 16},  {"l.0.b", ElementType::F32, two, 2, 8},
      {"l.1.w", ElementType::F32, square, 4, 16},  {"l.1.b", ElementType::F32, three, 3, 12},
      {"l.2.w", ElementType::BF16, square, 4, 8},  {"l.2.b", ElementType::F32, two, 2, 8},
  };
  const std::vector<TensorPattern> patterns = fold_tensor_patterns(tensors);
  ASSERT_EQ(patterns.size(), 4u);
  EXPECT_EQ(patterns[0].pattern, "l.#.w");
  EXPECT_EQ(patterns[0].count, 2u);
  // Members 0 and 2 give 4 + 4 = 8 elements and 16 + 16 = 32 bytes.
  EXPECT_EQ(patterns[0].elements, 8u);
  EXPECT_EQ(patterns[0].bytes, 32u);
  EXPECT_EQ(patterns[0].members, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(patterns[1].members, (std::vector<std::size_t>{1, 5}));
  // Row 2 is first met at index 3 and row 3 at index 4, which fixes their order.
  EXPECT_EQ(patterns[2].shape, (std::vector<std::uint64_t>{3}));  // another shape: a row of its own
  EXPECT_EQ(patterns[3].dtype, ElementType::BF16);
}

// Statistics of a list of values the way the scanner gives them.
TensorStatistics statistics_of(const std::vector<double>& values) {
  TensorStatistics s;
  s.scanned = true;
  s.elements = values.size();
  std::vector<double> finite;
  for (const double v : values) {
    if (std::isnan(v)) ++s.nan;
    else if (v == INFINITY) ++s.pos_inf;
    else if (v == -INFINITY) ++s.neg_inf;
    else finite.push_back(v);
    // This sits outside the else chain, yet only finite values count, since NaN and infinities
    // never equal 0.
    if (v == 0) ++s.zeros;
  }
  // When no value is finite, the mean and std stay empty.
  if (finite.empty()) return s;
  s.min = *std::min_element(finite.begin(), finite.end());
  s.max = *std::max_element(finite.begin(), finite.end());
  const double mean = std::accumulate(finite.begin(), finite.end(), 0.0) / static_cast<double>(finite.size());
  double squares = 0;
  for (const double v : finite) squares += (v - mean) * (v - mean);
  s.mean = mean;
  // The divisor is n, not n − 1.
  s.std = std::sqrt(squares / static_cast<double>(finite.size()));
  return s;
}

TEST(CombineStatistics, EqualsTheStatisticsOfAllValuesTogether) {
  const std::vector<std::vector<double>> a_cases = {{1, 3, NAN, 0}, {}, {INFINITY}, {-5, 2.5, 1e6}};
  const std::vector<std::vector<double>> b_cases = {{5, 5, -INFINITY}, {7}, {NAN, 2}, {}};
  // Four cases on each side make 16 pairs.
  for (const auto& a : a_cases) {
    for (const auto& b : b_cases) {
      std::vector<double> both = a;
      both.insert(both.end(), b.begin(), b.end());
      const TensorStatistics expected = statistics_of(both);
      const TensorStatistics got = combine_statistics(statistics_of(a), statistics_of(b));
      EXPECT_EQ(got.elements, expected.elements);
      EXPECT_EQ(got.nan, expected.nan);
      EXPECT_EQ(got.pos_inf, expected.pos_inf);
      EXPECT_EQ(got.neg_inf, expected.neg_inf);
      EXPECT_EQ(got.zeros, expected.zeros);
      EXPECT_EQ(got.min, expected.min);
      EXPECT_EQ(got.max, expected.max);
      ASSERT_EQ(got.mean.has_value(), expected.mean.has_value());
      if (expected.mean) {
        // The tolerance grows with the mean. For {-5, 2.5, 1e6} with {7}, the mean is 1,000,004.5
        // / 4 = 250,001.125, giving a tolerance of about 2.5e-4.
        EXPECT_NEAR(*got.mean, *expected.mean, 1e-9 * (1 + std::abs(*expected.mean)));
        EXPECT_NEAR(*got.std, *expected.std, 1e-9 * (1 + *expected.std));
      }
    }
  }
  // A side that was not scanned adds nothing.
  const TensorStatistics only = statistics_of({1, 2});
  // A default TensorStatistics has scanned false.
  EXPECT_EQ(combine_statistics(TensorStatistics{}, only).mean, only.mean);
  EXPECT_EQ(combine_statistics(only, TensorStatistics{}).elements, 2u);
}

}  // namespace
}  // namespace tolva::cli
