/*
 * Computes the statistics a scan should report, the slow way. Float bit patterns are decoded by
 * hand from their sign, exponent and mantissa fields, and integer patterns are cast. Each value is
 * then sorted into NaN, infinity or finite, and min, max, mean and deviation are taken over the
 * finite values in long double. Two checkers compare a scan against these figures: counts and
 * extremes exactly, moments within a tolerance.
 */
#include "reference_statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace tolva::test {
namespace {

struct FloatFormat {
  int exponent_bits;
  int mantissa_bits;
  bool ieee_specials;  // all-ones exponent: infinity or NaN; otherwise only S.1111.111 is NaN
};

// Fills format and returns true for the float types, and returns false for every other type, which
// callers then treat as an integer.
bool float_format(std::string_view dtype, FloatFormat& format) {
  if (dtype == "F64") format = {11, 52, true};
  else if (dtype == "F32") format = {8, 23, true};
  else if (dtype == "BF16") format = {8, 7, true};
  else if (dtype == "F16") format = {5, 10, true};
  else if (dtype == "F8_E5M2") format = {5, 2, true};
  else if (dtype == "F8_E4M3") format = {4, 3, false};
  else return false;
  return true;
}

long double decode(std::uint64_t bits, const FloatFormat& format) {
  // F32 gives (1 << 7) - 1 = 127, and F16 gives 15.
  const int bias = (1 << (format.exponent_bits - 1)) - 1;
  const std::uint64_t exponent_mask = (std::uint64_t{1} << format.exponent_bits) - 1;
  const std::uint64_t mantissa_mask = (std::uint64_t{1} << format.mantissa_bits) - 1;
  const bool negative = (bits >> (format.exponent_bits + format.mantissa_bits)) & 1;
  const std::uint64_t exponent = (bits >> format.mantissa_bits) & exponent_mask;
  const std::uint64_t mantissa = bits & mantissa_mask;
  long double magnitude;
  if (format.ieee_specials && exponent == exponent_mask) {
    magnitude = mantissa == 0 ? std::numeric_limits<long double>::infinity()
                              : std::numeric_limits<long double>::quiet_NaN();
  } else if (!format.ieee_specials && exponent == exponent_mask && mantissa == mantissa_mask) {
    magnitude = std::numeric_limits<long double>::quiet_NaN();
  } else if (exponent == 0) {
    // Subnormals have no implicit leading one and use the exponent 1 - bias, so mantissa 1 in F32
    // is 2^(1 - 127 - 23) = 2^-149.
    magnitude = std::ldexp(static_cast<long double>(mantissa), 1 - bias - format.mantissa_bits);
  } else {
    // Normal numbers add the implicit one as mantissa_mask + 1, so F16 with exponent field 15 and
    // mantissa 0 is 1024 × 2^(15 - 15 - 10) = 1.
    magnitude = std::ldexp(static_cast<long double>(mantissa + mantissa_mask + 1),
                           static_cast<int>(exponent) - bias - format.mantissa_bits);
  }
  return negative ? -magnitude : magnitude;
}

long double integer_value(std::string_view dtype, std::uint64_t bits) {
  if (dtype == "U8" || dtype == "U16" || dtype == "U32" || dtype == "U64") return static_cast<long double>(bits);
  // Signed types reinterpret the low bytes, so 0x80 read as I8 is -128.
  if (dtype == "I8") return static_cast<std::int8_t>(bits);
  if (dtype == "I16") return static_cast<std::int16_t>(bits);
  if (dtype == "I32") return static_cast<std::int32_t>(bits);
  if (dtype == "I64") return static_cast<std::int64_t>(bits);
  // Any type that is neither float nor integer, such as BOOL, reaches this throw.
  throw std::invalid_argument("no reference for this element type");
}

}  // namespace

unsigned element_width(std::string_view dtype) {
  if (dtype == "F64" || dtype == "I64" || dtype == "U64") return 8;
  if (dtype == "F32" || dtype == "I32" || dtype == "U32") return 4;
  if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") return 2;
  // Every other type is taken as one byte per element.
  return 1;
}

TensorStatistics reference_statistics(std::string_view dtype, const std::vector<std::uint64_t>& elements) {
  TensorStatistics expected;
  expected.scanned = true;
  expected.elements = elements.size();
  FloatFormat format{};
  const bool is_float = float_format(dtype, format);
  std::vector<long double> finite;
  for (const std::uint64_t bits : elements) {
    const long double value = is_float ? decode(bits, format) : integer_value(dtype, bits);
    if (std::isnan(value)) {
      ++expected.nan;
    } else if (std::isinf(value)) {
      ++(value > 0 ? expected.pos_inf : expected.neg_inf);
    } else {
      finite.push_back(value);
      // -0 compares equal to 0, so zeros of both signs are counted.
      if (value == 0) ++expected.zeros;
      // The threshold is the double 1e30, as a user's `abs(x) > 1e30` has it.
      if (std::fabs(value) > static_cast<long double>(1e30)) ++expected.huge;
    }
  }
  // With no finite element, min, max, mean and std stay empty.
  if (finite.empty()) return expected;
  long double low = finite[0], high = finite[0], sum = 0;
  for (const long double value : finite) {
    low = std::min(low, value);
    high = std::max(high, value);
    sum += value;
  }
  // Extremes are rounded from long double to double, the type the statistics hold.
  expected.min = static_cast<double>(low);
  expected.max = static_cast<double>(high);
  if (!is_float) return expected;
  const long double mean = sum / finite.size();
  long double squares = 0;
  for (const long double value : finite) squares += (value - mean) * (value - mean);
  expected.mean = static_cast<double>(mean);
  // This is the population deviation, dividing by the count rather than count - 1.
  expected.std = static_cast<double>(std::sqrt(squares / finite.size()));
  return expected;
}

void expect_same_counts(const TensorStatistics& actual, const TensorStatistics& expected, const std::string& what) {
  EXPECT_EQ(actual.scanned, expected.scanned) << what;
  EXPECT_EQ(actual.elements, expected.elements) << what;
  EXPECT_EQ(actual.nan, expected.nan) << what;
  EXPECT_EQ(actual.pos_inf, expected.pos_inf) << what;
  EXPECT_EQ(actual.neg_inf, expected.neg_inf) << what;
  EXPECT_EQ(actual.zeros, expected.zeros) << what;
  EXPECT_EQ(actual.huge, expected.huge) << what;
  // Two empty optionals compare equal, so tensors without finite values pass.
  EXPECT_EQ(actual.min, expected.min) << what;
  EXPECT_EQ(actual.max, expected.max) << what;
}

void expect_moments_near(const TensorStatistics& actual, const TensorStatistics& expected, double tolerance,
                         const std::string& what) {
  // On a mismatch, ASSERT_EQ returns from this helper, leaving the remaining checks unrun.
  ASSERT_EQ(actual.mean.has_value(), expected.mean.has_value()) << what;
  ASSERT_EQ(actual.std.has_value(), expected.std.has_value()) << what;
  if (!expected.mean) return;
  // The tolerance scales with |mean| + std: for mean 1.5 and std 0.5 at 1e-12, each moment may
  // differ by 2e-12.
  const double scale = std::fabs(*expected.mean) + *expected.std;
  EXPECT_NEAR(*actual.mean, *expected.mean, tolerance * scale) << what;
  EXPECT_NEAR(*actual.std, *expected.std, tolerance * scale) << what;
}

}  // namespace tolva::test
