// The compact statistics give back exactly what was set, whatever fits in
// the compact record and whatever does not.
#include "tolva/tensor-values/statistics_table.hpp"

#include <gtest/gtest.h>

#include <bit>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "reference_statistics.hpp"

namespace tolva::test {
namespace {

// Bit for bit: -0 is not 0 in the output.
void expect_identical(const TensorStatistics& actual, const TensorStatistics& expected, const std::string& what) {
  expect_same_counts(actual, expected, what);
  // Compares bit patterns rather than doubles, so -0.0 differs from 0.0 where EXPECT_EQ on the
  // values would call them equal. An absent figure stays nullopt, so a missing figure never
  // matches a present one.
  const auto bits = [](const std::optional<double>& v) {
    return v ? std::optional(std::bit_cast<std::uint64_t>(*v)) : std::nullopt;
  };
  // Each pointer to member picks one of the four optional figures. The counts and the scanned flag
  // were already compared by expect_same_counts.
  for (const auto member : {&TensorStatistics::min, &TensorStatistics::max, &TensorStatistics::mean,
                            &TensorStatistics::std}) {
    EXPECT_EQ(bits(actual.*member), bits(expected.*member)) << what;
  }
}

// Builds statistics marked as scanned with the given element count and figures. The per-kind
// counts keep their defaults.
TensorStatistics scanned(std::uint64_t elements, std::optional<double> min, std::optional<double> max,
                         std::optional<double> mean, std::optional<double> std) {
  TensorStatistics s;
  s.scanned = true;
  s.elements = elements;
  s.min = min;
  s.max = max;
  s.mean = mean;
  s.std = std;
  return s;
}

// The label is only printed with a failing expectation, to name the case.
struct Case {
  std::string what;
  TensorStatistics statistics;
};

std::vector<Case> cases() {
  // Fourteen cases. Some figures are exactly representable in a 32-bit float, such as 0.5, -1.5
  // and 3.25. Others are not, such as 0.1, 1e300, and 16777217, which is 2^24 + 1. There are also
  // signed zeros, absent moments, and counts above 2^32.
  std::vector<Case> all = {
      {"never scanned", TensorStatistics{}},
      {"not scanned, elements known", [] {
         TensorStatistics s;
         s.elements = 12;
         return s;
       }()},
      {"a scalar", scanned(1, 0.5, 0.5, 0.5, 0.0)},
      {"negative zero", scanned(1, -0.0, -0.0, -0.0, 0.0)},
      {"mean -0 of +0 minimum", scanned(2, 0.0, 0.0, -0.0, 0.0)},
      {"F32 spread", scanned(3, -1.5, 3.25, 0.1, 1.7)},
      {"F64 minimum", scanned(2, 0.1, 1.0, 0.55, 0.45)},
      {"F64 maximum", scanned(2, 1.0, 1e300, 5e299, 5e299)},
      {"integers: no moments", scanned(3, 1.0, 3.0, std::nullopt, std::nullopt)},
      {"large integers", scanned(3, -9007199254740991.0, 16777217.0, std::nullopt, std::nullopt)},
      {"no finite value", [] {
         TensorStatistics s = scanned(4, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
         s.nan = 3;
         s.pos_inf = 1;
         return s;
       }()},
      {"counts past 32 bits", [] {
         // There are 2^33 = 8589934592 elements, of which 8589934587 are zeros and 5 are huge, so
         // the counts add up to the element count.
         TensorStatistics s = scanned(std::uint64_t{1} << 33, 0.0, 0.0, 0.0, 0.0);
         s.zeros = (std::uint64_t{1} << 33) - 5;
         s.huge = 5;
         return s;
       }()},
      {"every count", [] {
         TensorStatistics s = scanned(100, -2.0, 1e31, 3.0, 4.0);
         s.nan = 1;
         s.pos_inf = 2;
         s.neg_inf = 3;
         s.zeros = 4;
         s.huge = 5;
         return s;
       }()},
      {"a mean without a deviation", scanned(2, 1.0, 1.0, 1.0, std::nullopt)},
  };
  return all;
}

TEST(StatisticsTable, GivesBackWhatWasSet) {
  const std::vector<Case> all = cases();
  // One slot more than the cases, so the last position is never set and must read back as default
  // statistics.
  StatisticsTable table(all.size() + 1);
  for (std::size_t i = 0; i < all.size(); ++i) table.set(i, all[i].statistics);
  for (std::size_t i = 0; i < all.size(); ++i) expect_identical(table[i], all[i].statistics, all[i].what);
  expect_identical(table[all.size()], TensorStatistics{}, "never set");
  // Set again: the later statistics win.
  table.set(0, all[5].statistics);
  expect_identical(table.at(0), all[5].statistics, "set twice");
  // at() checks bounds. The table has all.size() + 1 slots, so this index is one past the end.
  EXPECT_THROW((void)table.at(all.size() + 1), std::out_of_range);
  std::size_t visited = 0;
  for (const TensorStatistics& s : table) visited += s.scanned ? 1 : 0;
  // Twelve cases are scanned. Position 0 now also holds a scanned case, making 13, which is
  // all.size() - 1.
  EXPECT_EQ(visited, all.size() - 1);  // all but "not scanned, elements known" and "never set"
}

// A position is set more than once (its element count, then its figures):
// whatever it kept beside the record before, it gives back the last set.
TEST(StatisticsTable, EachKindSetOverEachKindGivesBackTheLast) {
  const std::vector<Case> all = cases();
  StatisticsTable table(all.size());
  for (std::size_t first = 0; first < all.size(); ++first) {
    for (std::size_t then = 0; then < all.size(); ++then) {
      // Resets the position to the first case, since the previous iteration left another case
      // there.
      table.set(first, all[first].statistics);
      table.set(first, all[then].statistics);
      // Setting the same statistics a second time must not disturb what the first set stored.
      table.set(first, all[then].statistics);
      // All 14 × 14 = 196 orders of overwriting are checked.
      expect_identical(table[first], all[then].statistics, all[first].what + " then " + all[then].what);
    }
  }
}

// The counts alone are those of the whole, and setting a position back to
// its element count, unscanned, is what setting those statistics would be.
TEST(StatisticsTable, CountsAndUnscannedAgreeWithTheWhole) {
  const std::vector<Case> all = cases();
  StatisticsTable table(all.size());
  for (std::size_t first = 0; first < all.size(); ++first) {
    for (std::size_t then = 0; then < all.size(); ++then) {
      const std::string what = all[first].what + " then " + all[then].what;
      table.set(first, all[first].statistics);
      table.set(first, all[then].statistics);
      const TensorStatistics& s = all[then].statistics;
      // counts() reads only the counts. Comparing them as one tuple reports every mismatched field
      // in a single failure.
      const TensorCounts c = table.counts(first);
      EXPECT_EQ(std::tuple(c.scanned, c.elements, c.nan, c.pos_inf, c.neg_inf, c.zeros, c.huge),
                std::tuple(s.scanned, s.elements, s.nan, s.pos_inf, s.neg_inf, s.zeros, s.huge))
          << what;
      TensorStatistics unscanned;
      unscanned.elements = s.elements;
      // set_unscanned must give the same result as default statistics carrying only the element
      // count.
      table.set_unscanned(first, s.elements);
      expect_identical(table[first], unscanned, what + ", then unscanned");
      // Scanned statistics must come back fully after the unscanned state, whatever that state
      // left behind.
      table.set(first, all[first].statistics);
      expect_identical(table[first], all[first].statistics, what + ", unscanned, then set again");
    }
  }
}

TEST(StatisticsTable, ThreadsSetTheirOwnPositions) {
  constexpr std::size_t kPerThread = 20000;
  constexpr unsigned kThreads = 4;
  // 80000 positions, written by 4 threads.
  StatisticsTable table(kPerThread * kThreads);
  // Half the tensors need their moments beside the record, some need everything beside it.
  const auto statistics_of = [](std::size_t i) {
    const double value = static_cast<double>(i) / 7.0;
    // Every third position gets element count i + 1 and mean 1.5 + i. The rest get one element of
    // value i / 7, which is mostly not an exact float.
    return i % 3 == 0 ? scanned(i + 1, 1.0, 2.0, 1.5 + static_cast<double>(i), 0.5) : scanned(1, value, value, value, 0.0);
  };
  {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Thread t writes positions t, t + 4, t + 8 and so on. No two threads write the same
        // position, but neighbouring positions belong to different threads.
        for (std::size_t i = t; i < table.size(); i += kThreads) table.set(i, statistics_of(i));
      });
    }
    // Every write finishes before the checks below read the table.
    for (std::thread& thread : threads) thread.join();
  }
  for (std::size_t i = 0; i < table.size(); ++i) expect_identical(table[i], statistics_of(i), std::to_string(i));
}

}  // namespace
}  // namespace tolva::test
