#pragma once

#include <cmath>
#include <cstdint>

#include "tolva/tensor-values/tensor_statistics.hpp"

namespace tolva {

// The figures of one run of elements, in a form that two runs can be merged
// into: counts add up, min and max combine, and the mean and the sum of
// squared deviations merge exactly as the two parts' moments (Chan et al.).
struct ValueSummary {
  std::uint64_t elements = 0;
  std::uint64_t nan = 0;
  std::uint64_t pos_inf = 0;
  std::uint64_t neg_inf = 0;
  std::uint64_t zeros = 0;
  std::uint64_t huge = 0;
  std::uint64_t finite = 0;  // the values behind min, max, mean and m2
  double min = 0;
  double max = 0;
  double mean = 0;
  // Sum of squared deviations from the mean; long double, whose range holds
  // the squares of every finite F64.
  long double m2 = 0;
  bool has_moments = true;   // false for integer types: no mean or deviation

  // Appends `later`, the run of elements that follows this one.
  void merge(const ValueSummary& later);
};

// The lower and the higher of two values, -0 below +0 as within a block: the
// sign of a zero extreme is shown, and must not depend on the order in which
// values, blocks and chunks come.
[[nodiscard]] inline double lower_value(double a, double b) {
  return b < a || (b == a && std::signbit(b)) ? b : a;
}
[[nodiscard]] inline double higher_value(double a, double b) {
  return b > a || (b == a && !std::signbit(b)) ? b : a;
}

TensorStatistics tensor_statistics(const ValueSummary& summary);

}  // namespace tolva
