#pragma once

#include <cstdint>
#include <optional>

namespace tolva {

// What a value scan found in one tensor. Floating-point types fill every
// field; integer types only min, max and zeros (and elements). min, max, mean
// and std are of the finite values and empty when there are none.
struct TensorStatistics {
  bool scanned = false;  // false for element types the scanner does not read (F4, F6, C64, ...)
  std::uint64_t elements = 0;
  std::uint64_t nan = 0;
  std::uint64_t pos_inf = 0;
  std::uint64_t neg_inf = 0;
  std::uint64_t zeros = 0;  // +0 and -0
  std::uint64_t huge = 0;   // finite, |x| > 1e30
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> mean;
  std::optional<double> std;  // population standard deviation
};

// The counts of a TensorStatistics alone: what the value findings are made
// of, read without the figures.
struct TensorCounts {
  bool scanned = false;
  std::uint64_t elements = 0;
  std::uint64_t nan = 0;
  std::uint64_t pos_inf = 0;
  std::uint64_t neg_inf = 0;
  std::uint64_t zeros = 0;
  std::uint64_t huge = 0;
};

}  // namespace tolva
