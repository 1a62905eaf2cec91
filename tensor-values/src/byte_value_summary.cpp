/*
 * Summarises runs of 8-bit elements (two 8-bit float formats, unsigned and signed bytes) by first
 * counting how often each of the 256 byte values occurs, then reading those counts through a table
 * of what each byte means for the type. Each table is built once, on first use, as a
 * function-local static. summarize_bytes turns counts and table into the NaN, infinity, zero and
 * huge counts, min and max, and, where the table allows, mean and squared deviations.
 */
#include "byte_value_summary.hpp"

#include <algorithm>
#include <cmath>

#include "float_layout.hpp"

namespace tolva {
namespace {

using ByteCounts = std::array<std::uint64_t, 256>;

// Four tables, so that runs of equal bytes do not wait on one counter.
ByteCounts count_bytes(const std::uint8_t* data, std::uint64_t count) {
  ByteCounts counts{};
  // Each 32-bit table sees at most a quarter of a pass.
  constexpr std::uint64_t kPass = std::uint64_t{1} << 32;
  // Runs longer than 2^32 bytes are counted in passes, each emptying its 32-bit tables into the
  // 64-bit totals before any could overflow: a full pass gives each table about 2^30 counts.
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t length = std::min(kPass, count - done);
    const std::uint8_t* bytes = data + done;
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    std::uint64_t i = 0;
    for (; i + 4 <= length; i += 4) {
      ++tables[0][bytes[i]];
      ++tables[1][bytes[i + 1]];
      ++tables[2][bytes[i + 2]];
      ++tables[3][bytes[i + 3]];
    }
    // The last one to three bytes all go to the first table.
    for (; i < length; ++i) ++tables[0][bytes[i]];
    for (std::size_t value = 0; value < 256; ++value) {
      counts[value] += std::uint64_t{tables[0][value]} + tables[1][value] + tables[2][value] + tables[3][value];
    }
    done += length;
  }
  return counts;
}

// A sign bit, `exponent_bits` exponent bits and the rest mantissa; exponent
// 0 holds the subnormals.
double minifloat_value(unsigned byte, int mantissa_bits, int bias) {
  const unsigned magnitude = byte & 0x7fu;
  const int exponent = static_cast<int>(magnitude >> mantissa_bits);
  const unsigned mantissa = magnitude & ((1u << mantissa_bits) - 1);
  // E4M3 byte 0x38: exponent 7, mantissa 0, value ldexp(8, 7 - 7 - 3) = 1; byte 0x01 is subnormal,
  // ldexp(1, 1 - 7 - 3) = 2^-9.
  const double value = exponent == 0
                           ? std::ldexp(mantissa, 1 - bias - mantissa_bits)
                           : std::ldexp((1u << mantissa_bits) + mantissa, exponent - bias - mantissa_bits);
  return (byte & 0x80u) != 0 ? -value : value;
}

ByteValues integer_values(bool is_signed) {
  ByteValues values;
  values.has_moments = false;
  for (unsigned byte = 0; byte < 256; ++byte) {
    // Signed bytes wrap, so 0xff reads as -1 and 0x80 as -128.
    values.values[byte] = is_signed ? static_cast<std::int8_t>(byte) : static_cast<int>(byte);
  }
  return values;
}

}  // namespace

const ByteValues& ByteValues::f8_e4m3() {
  static const ByteValues table = [] {
    ByteValues values;
    for (unsigned byte = 0; byte < 256; ++byte) {
      values.values[byte] = minifloat_value(byte, 3, 7);
      // Only magnitude 0x7f is NaN, so 0x7e stays finite at ldexp(14, 5) = 448.
      if ((byte & 0x7fu) == 0x7fu) values.kinds[byte] = Kind::nan;
    }
    return values;
  }();
  return table;
}

const ByteValues& ByteValues::f8_e5m2() {
  static const ByteValues table = [] {
    ByteValues values;
    for (unsigned byte = 0; byte < 256; ++byte) {
      values.values[byte] = minifloat_value(byte, 2, 15);
      const unsigned magnitude = byte & 0x7fu;
      // Magnitude 0x7c is exponent 31 with mantissa 0, an infinity; any larger mantissa is NaN.
      if (magnitude == 0x7cu) values.kinds[byte] = (byte & 0x80u) != 0 ? Kind::neg_inf : Kind::pos_inf;
      if (magnitude > 0x7cu) values.kinds[byte] = Kind::nan;
    }
    return values;
  }();
  return table;
}

const ByteValues& ByteValues::u8() {
  static const ByteValues table = integer_values(false);
  return table;
}

const ByteValues& ByteValues::i8() {
  static const ByteValues table = integer_values(true);
  return table;
}

ValueSummary summarize_bytes(const std::uint8_t* data, std::uint64_t count, const ByteValues& values) {
  const ByteCounts counts = count_bytes(data, count);
  ValueSummary summary;
  summary.elements = count;
  summary.has_moments = values.has_moments;
  double sum = 0;
  for (std::size_t byte = 0; byte < 256; ++byte) {
    const std::uint64_t n = counts[byte];
    if (n == 0) continue;
    switch (values.kinds[byte]) {
      case ByteValues::Kind::nan: summary.nan += n; continue;
      case ByteValues::Kind::pos_inf: summary.pos_inf += n; continue;
      case ByteValues::Kind::neg_inf: summary.neg_inf += n; continue;
      case ByteValues::Kind::finite: break;
    }
    const double value = values.values[byte];
    if (value == 0) summary.zeros += n;
    if (std::fabs(value) > kHugeMagnitude) summary.huge += n;
    // The first finite byte seeds min and max, so the summary's starting values are never
    // compared.
    summary.min = summary.finite == 0 ? value : lower_value(summary.min, value);
    summary.max = summary.finite == 0 ? value : higher_value(summary.max, value);
    summary.finite += n;
    sum += value * static_cast<double>(n);
  }
  // Integers, and runs with no finite byte, stop here with mean and m2 left at their defaults.
  if (summary.finite == 0 || !summary.has_moments) return summary;
  summary.mean = sum / static_cast<double>(summary.finite);
  // A second pass over the counts takes deviations about the finished mean rather than subtracting
  // squared sums.
  for (std::size_t byte = 0; byte < 256; ++byte) {
    if (counts[byte] == 0 || values.kinds[byte] != ByteValues::Kind::finite) continue;
    const double deviation = values.values[byte] - summary.mean;
    summary.m2 += deviation * deviation * static_cast<double>(counts[byte]);
  }
  return summary;
}

}  // namespace tolva
