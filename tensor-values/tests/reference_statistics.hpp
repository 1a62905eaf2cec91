#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/tensor-values/tensor_statistics.hpp"

namespace tolva::test {

// The figures of elements given as their bit patterns, worked out the slow,
// plain way: each element decoded from sign, exponent and mantissa with
// ldexp, sums in long double over the whole tensor. Independent of the
// scanner's bit tricks, chunks and merges.
TensorStatistics reference_statistics(std::string_view dtype, const std::vector<std::uint64_t>& elements);

// Bytes per element of the types the tests plant.
unsigned element_width(std::string_view dtype);

// Counts, min and max are exact; `what` names the case in failures.
void expect_same_counts(const TensorStatistics& actual, const TensorStatistics& expected, const std::string& what);

// Mean and deviation agree with the reference to `tolerance` of the spread
// (|mean| + std), and are present exactly when the reference's are.
void expect_moments_near(const TensorStatistics& actual, const TensorStatistics& expected, double tolerance,
                         const std::string& what);

}  // namespace tolva::test
