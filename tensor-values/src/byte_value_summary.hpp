#pragma once

#include <array>
#include <cstdint>

#include "value_summary.hpp"

namespace tolva {

// How each of the 256 byte values of an 8-bit element type reads.
struct ByteValues {
  enum class Kind : std::uint8_t { finite, nan, pos_inf, neg_inf };
  std::array<Kind, 256> kinds{};
  std::array<double, 256> values{};  // of the finite ones
  bool has_moments = true;           // false for integers: min, max and zeros only

  static const ByteValues& f8_e4m3();  // 4 exponent bits (bias 7), no infinities, S.1111.111 is NaN
  static const ByteValues& f8_e5m2();  // 5 exponent bits (bias 15), IEEE-style infinities and NaN
  static const ByteValues& u8();
  static const ByteValues& i8();
};

// Eight-bit elements are summarised through a histogram of their bytes: one
// table look-up per element, and exact figures from 256 counts.
ValueSummary summarize_bytes(const std::uint8_t* data, std::uint64_t count, const ByteValues& values);

}  // namespace tolva
