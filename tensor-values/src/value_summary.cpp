/*
 * Combines the summaries of consecutive element runs and turns one into reported statistics. merge
 * adds the counts, keeps the extremes through lower_value and higher_value, and weights the two
 * means and m2 by each side's finite count; tensor_statistics copies the counts and takes the
 * deviation as the root of m2 over the finite count.
 */
#include "value_summary.hpp"

#include <algorithm>

namespace tolva {

void ValueSummary::merge(const ValueSummary& later) {
  elements += later.elements;
  nan += later.nan;
  pos_inf += later.pos_inf;
  neg_inf += later.neg_inf;
  zeros += later.zeros;
  huge += later.huge;
  has_moments = has_moments && later.has_moments;
  // When neither side has finite values, min, max, mean and m2 are left untouched; a side with
  // none takes the other's whole, so its zero min and max never enter a comparison.
  if (later.finite == 0) return;
  if (finite == 0) {
    finite = later.finite;
    min = later.min;
    max = later.max;
    mean = later.mean;
    m2 = later.m2;
    return;
  }
  min = lower_value(min, later.min);
  max = higher_value(max, later.max);
  const long double count_a = static_cast<long double>(finite);
  const long double count_b = static_cast<long double>(later.finite);
  const long double count = count_a + count_b;
  // Two runs of 2 finite values with means 1 and 3 and m2 0 give delta 2, mean 1 + 2·(2/4) = 2 and
  // m2 0 + 4·(2·2/4) = 4.
  const long double delta = static_cast<long double>(later.mean) - mean;
  mean = static_cast<double>(mean + delta * (count_b / count));
  m2 += later.m2 + delta * delta * (count_a * (count_b / count));
  finite += later.finite;
}

TensorStatistics tensor_statistics(const ValueSummary& summary) {
  TensorStatistics statistics;
  statistics.scanned = true;
  statistics.elements = summary.elements;
  statistics.nan = summary.nan;
  statistics.pos_inf = summary.pos_inf;
  statistics.neg_inf = summary.neg_inf;
  statistics.zeros = summary.zeros;
  statistics.huge = summary.huge;
  // Without finite values, min, max, mean and std keep their defaults.
  if (summary.finite > 0) {
    statistics.min = summary.min;
    statistics.max = summary.max;
    if (summary.has_moments) {
      statistics.mean = summary.mean;
      // Rounding can leave a sum of squares a hair below zero. A scalar's is
      // zero: no long double division and root for each of a million.
      statistics.std = summary.m2 <= 0 ? 0.0
                                       : static_cast<double>(std::sqrt(summary.m2 /
                                                                       static_cast<long double>(summary.finite)));
    }
  }
  return statistics;
}

}  // namespace tolva
