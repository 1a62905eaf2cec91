/*
 * Checks append_float_text against a table of doubles and their expected text. Whole numbers in
 * fixed notation keep a trailing `.0`, each value is written with the shortest digits that read
 * back to it, and large and small magnitudes switch to an exponent with an explicit sign.
 */
#include "tolva/json/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolva {
namespace {

TEST(FloatTextTest, ShortestDigitsInFixedOrScientificNotation) {
  // The table marks both switch points: 1e15 is still written out but 1e16 takes `e+16`, and
  // 0.00001 stays fixed while 1e-6 does not. Both signs of zero keep their sign.
  const std::pair<double, const char*> cases[] = {
      {768.0, "768.0"},
      {1e3, "1000.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e20, "1e+20"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {12.34, "12.34"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.2345e16, "1.2345e+16"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {123456789.125, "123456789.125"},
  };
  for (const auto& [value, text] : cases) {
    std::string out;
    append_float_text(out, value);
    EXPECT_EQ(out, text) << value;
  }
}

}  // namespace
}  // namespace tolva
