/*
 * Tests the generators that fill tensor bytes. A DataGenerator writes the bytes for a given file
 * offset into a span, so a tensor can be produced in arbitrary pieces. repeated_bytes tiles a
 * pattern by absolute offset. random_values gives seeded, reproducible values suited to each
 * dtype. bytes_of serializes a span of numbers little-endian. A local decoder checks the
 * floating-point outputs for range, sign balance and the absence of NaN, infinity, zero and
 * subnormals.
 */
#include "tolva/tools/tensor_values.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tolva {
namespace {

// The output is prefilled with 0x55 so that any byte the generator fails to write shows up in the
// comparison.
std::string generate(const DataGenerator& generator, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\x55');
  generator(offset, std::span<char>(out.data(), out.size()));
  return out;
}

TEST(RepeatedBytes, ThePatternFromTheTensorsFirstByte) {
  const auto nan = repeated_bytes(std::string("\x01\x00\xc0\x7f", 4));
  EXPECT_EQ(generate(nan, 0, 6), std::string("\x01\x00\xc0\x7f\x01\x00", 6));
  // The pattern is indexed by absolute offset: offset 6 with a 4-byte period resumes at pattern
  // byte 2. An empty pattern yields zeros.
  EXPECT_EQ(generate(nan, 6, 4), std::string("\xc0\x7f\x01\x00", 4));
  EXPECT_EQ(generate(repeated_bytes(""), 3, 3), std::string(3, '\0'));
}

// Output must depend only on the offset and the seed, so every subrange matches the same slice of
// one full run. The same seed repeats the bytes, and a different seed changes them.
TEST(RandomValues, AnyRangeGivesTheSameBytesAsTheWhole) {
  const auto random = random_values("BF16", 7);
  const std::string whole = generate(random, 0, 1000);
  for (const auto& [offset, size] : {std::pair{0, 1}, {3, 5}, {7, 9}, {8, 8}, {13, 987}, {999, 1}}) {
    EXPECT_EQ(generate(random, offset, size), whole.substr(offset, size)) << offset << " " << size;
  }
  EXPECT_EQ(generate(random_values("BF16", 7), 0, 1000), whole);
  EXPECT_NE(generate(random_values("BF16", 8), 0, 1000), whole);
}

// Decodes one element of an 8-, 16-, 32- or 64-bit floating-point type.
double decode(std::string_view dtype, const unsigned char* bytes) {
  if (dtype == "F64") return std::bit_cast<double>(*reinterpret_cast<const std::uint64_t*>(bytes));
  if (dtype == "F32") {
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes, 4);
    return std::bit_cast<float>(bits);
  }
  // The narrow types are read as one byte, or as two bytes little-endian. The bias is 2^(e−1) − 1,
  // which is 127 for BF16 and 7 for E4M3. For example, BF16 0x3F80 has sign 0, exponent 127 and
  // mantissa 0, giving 1.0.
  std::uint32_t sign = 0, exponent = 0, mantissa = 0, exponent_bits = 0, mantissa_bits = 0;
  std::uint32_t raw = bytes[0];
  if (dtype == "F16" || dtype == "BF16") raw |= std::uint32_t{bytes[1]} << 8;
  if (dtype == "F16") exponent_bits = 5, mantissa_bits = 10;
  if (dtype == "BF16") exponent_bits = 8, mantissa_bits = 7;
  if (dtype == "F8_E4M3") exponent_bits = 4, mantissa_bits = 3;
  if (dtype == "F8_E5M2") exponent_bits = 5, mantissa_bits = 2;
  const std::uint32_t width = 1 + exponent_bits + mantissa_bits;
  sign = raw >> (width - 1);
  exponent = (raw >> mantissa_bits) & ((1u << exponent_bits) - 1);
  mantissa = raw & ((1u << mantissa_bits) - 1);
  const int bias = (1 << (exponent_bits - 1)) - 1;
  const bool top = exponent == (1u << exponent_bits) - 1;
  // E4M3 has no infinities; only its all-ones pattern is NaN.
  if (dtype == "F8_E4M3" ? (top && mantissa == 7) : top) return NAN;
  const double value = std::ldexp(1.0 + mantissa / double(1u << mantissa_bits),
                                  static_cast<int>(exponent) - bias);
  // Mapping zero and subnormals to NaN makes the isfinite check below reject them as well.
  return exponent == 0 ? NAN /* subnormal or zero: never made */ : (sign ? -value : value);
}

// Magnitudes must stay in [smallest, 2) and reach above 1. The smallest seen must fall within a
// factor of two of the lower bound, which is 2^-7 for the wider types and 2^-3 for 8-bit ones.
// Negative values must make up between a third and two thirds of the elements.
TEST(RandomValues, FiniteNonZeroValuesOfModestSize) {
  struct Case {
    const char* dtype;
    std::size_t width;
    double smallest;
  };
  for (const Case& c : {Case{"F64", 8, 0x1p-7}, Case{"F32", 4, 0x1p-7}, Case{"BF16", 2, 0x1p-7},
                        Case{"F16", 2, 0x1p-7}, Case{"F8_E4M3", 1, 0x1p-3},
                        Case{"F8_E5M2", 1, 0x1p-3}}) {
    const std::string bytes = generate(random_values(c.dtype, 1), 0, 4096);
    int negative = 0;
    double largest = 0, least = 2;
    for (std::size_t i = 0; i < bytes.size(); i += c.width) {
      const double value = decode(c.dtype, reinterpret_cast<const unsigned char*>(bytes.data() + i));
      ASSERT_TRUE(std::isfinite(value)) << c.dtype << " at " << i;
      largest = std::max(largest, std::fabs(value));
      least = std::min(least, std::fabs(value));
      negative += value < 0;
    }
    EXPECT_LT(largest, 2.0) << c.dtype;
    EXPECT_GT(largest, 1.0) << c.dtype;
    EXPECT_EQ(least < c.smallest * 2, true) << c.dtype;
    EXPECT_GE(least, c.smallest) << c.dtype;
    const auto elements = static_cast<int>(bytes.size() / c.width);
    EXPECT_GT(negative, elements / 3) << c.dtype;
    EXPECT_LT(negative, elements * 2 / 3) << c.dtype;
  }
}

// BOOL bytes are only 0 or 1 and roughly balanced. E8M0 bytes stay between 120 and 127. The FNUZ
// types avoid both 0 and their 0x80 NaN. Integers get unrestricted bits, shown by the appearance
// of 0xFF and 0x80 bytes.
TEST(RandomValues, OtherTypes) {
  const std::string flags = generate(random_values("BOOL", 3), 0, 256);
  int ones = 0;
  for (char c : flags) {
    ASSERT_TRUE(c == 0 || c == 1);
    ones += c;
  }
  EXPECT_GT(ones, 64);
  EXPECT_LT(ones, 192);
  for (char c : generate(random_values("F8_E8M0", 3), 0, 256)) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_GE(byte, 120);
    EXPECT_LE(byte, 127);
  }
  // FNUZ types have their NaN at 0x80; it never appears.
  for (const char* dtype : {"F8_E4M3FNUZ", "F8_E5M2FNUZ"}) {
    for (char c : generate(random_values(dtype, 3), 0, 4096)) {
      EXPECT_NE(static_cast<unsigned char>(c), 0x80) << dtype;
      EXPECT_NE(c, 0) << dtype;
    }
  }
  // Integers take every bit pattern.
  const std::string words = generate(random_values("I32", 3), 0, 4096);
  EXPECT_NE(words.find('\xff'), std::string::npos);
  EXPECT_NE(words.find('\x80'), std::string::npos);
}

TEST(BytesOf, LittleEndianElements) {
  const std::vector<float> values = {1.0f, -0.0f};
  // 1.0f is 0x3F800000, written low byte first. -0.0f keeps only its sign bit, 0x80, in the last
  // byte. An empty span gives an empty string.
  EXPECT_EQ(bytes_of(std::span<const float>(values)), std::string("\0\0\x80\x3f\0\0\0\x80", 8));
  EXPECT_EQ(bytes_of(std::span<const std::uint16_t>()), "");
}

}  // namespace
}  // namespace tolva
