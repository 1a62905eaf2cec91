/*
 * Checks the number texts of the command line: decimal with a comma every three digits, plain
 * decimal appended to a string, the widths of both reckoned without writing them, and byte sizes
 * in binary units with one decimal.
 */
#include "tolva/cli/number_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tolva::cli {
namespace {

TEST(NumberText, ThousandsSeparatorsEveryThreeDigitsFromTheRightAndWidthsAsWritten) {
  const struct {
    std::uint64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {9, "9"},
      {10, "10"},
      {999, "999"},
      {1000, "1,000"},
      {100000, "100,000"},
      {92884224, "92,884,224"},
      {428225600, "428,225,600"},
      {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_thousands_separators(c.value), c.text) << c.value;
    // The reckoned widths are those of the texts written.
    EXPECT_EQ(separated_width(c.value), std::string(c.text).size()) << c.value;
    // The leading "x" shows that append_decimal adds to the text and does not replace it; the
    // width is then the size less that one byte.
    std::string plain = "x";
    append_decimal(plain, c.value);
    EXPECT_EQ(plain, "x" + std::to_string(c.value));
    EXPECT_EQ(decimal_width(c.value), plain.size() - 1) << c.value;
  }
}

TEST(NumberText, HumanSizesInBinaryUnitsWithOneDecimal) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1024 * 1024 - 52, "1023.9 KiB"},
      {1024 * 1024 - 51, "1.0 MiB"},  // would round to 1024.0 KiB
      {185768448, "177.2 MiB"},
      {3ull << 30, "3.0 GiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EiB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_byte_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tolva::cli
