#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && !defined(__clang__)
#include <immintrin.h>  // declares the F16C conversion builtin used below
#endif

#include "element_summaries.hpp"
#include "float_layout.hpp"
#include "value_summary.hpp"

namespace tolva {

// Blocks of 16-bit floats (BF16, F16) with no NaN, infinity, zero or huge
// value, the common case, read in one pass of 64-byte vectors (GCC vector
// extensions, so that every instruction set gets the same code). Two
// elements fit in the time of one F32 element only if nothing is spent per
// element beyond the widening to double and two sums:
// - min, max and the extremes of the magnitudes come from the unsigned and
//   signed extremes of the raw patterns (sign and magnitude order both ways);
// - the moments are the raw sums of x and x^2 in double. The sum of x is
//   exact: a block's BF16 values are multiples of the smallest one's last
//   bit, and the sum of 8192 of them needs at most 21 bits more than the
//   span of their binades, which stays under 33 in any block of trained
//   weights (F16 values of a block always sum exactly: 2^-24 to 2^29). The
//   squares are positive, so their sum loses no more than its 256 additions
//   per lane round off: 2^-45 of it.
// When the mean is large against the spread (x^2 - mean^2 cancels more than
// 4 bits, which would leave less than 2^-41 of precision), the caller sums
// the deviations from an element instead.
enum class HalfBlock {
  special,           // a NaN, infinity, zero or huge value: classify in full
  needs_deviations,  // counts, min and max set; mean and m2 not
  done,
};

namespace half_block {

using U16x32 = std::uint16_t __attribute__((vector_size(64)));
using I16x32 = std::int16_t __attribute__((vector_size(64)));
using U32x16 = std::uint32_t __attribute__((vector_size(64)));
using F32x16 = float __attribute__((vector_size(64)));
using F64x8 = double __attribute__((vector_size(64)));
using F64x16 = double __attribute__((vector_size(128)));

constexpr std::uint64_t kLanes = 32;

// Whether F16 elements become floats by F16C's conversion (every x86-64-v3
// machine has it; 8 elements per instruction, read straight from memory)
// rather than by integer shifts. GCC only: the conversion builtin is checked
// against the kernel it is inlined into, where clang would check it against
// the template.
template <class Layout, InstructionSet kSet>
constexpr bool kConvertsHalves =
#if defined(__x86_64__) && !defined(__clang__)
    std::is_same_v<Layout, F16Layout> && kSet != InstructionSet::x86_64;
#else
    false;
#endif

// What the widened values are scaled by (the shifts leave F16 values as
// x * 2^-112); the sums are scaled back at the end of the block.
template <class Layout, InstructionSet kSet>
constexpr double kWidenedScale =
    std::is_same_v<Layout, F16Layout> && !kConvertsHalves<Layout, kSet> ? 0x1p-112 : 1.0;

// The 32 elements of 64 bytes at `data` (whose patterns are `bits`) as four
// vectors of doubles, exactly (the order of the elements does not matter to
// any figure), scaled by kWidenedScale.
template <class Layout, InstructionSet kSet>
[[gnu::always_inline]] inline void widen([[maybe_unused]] const std::uint8_t* data, const U16x32& bits,
                                         F64x8 (&x)[4]) {
  if constexpr (kConvertsHalves<Layout, kSet>) {
#if defined(__x86_64__) && !defined(__clang__)
    // Inlined only into the kernels of x86-64-v3 and later, whose vector
    // registers the 32-byte builtin's result lives in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
    using I16x8 = std::int16_t __attribute__((vector_size(16)));
    for (int i = 0; i < 4; ++i) {
      I16x8 halves;
      std::memcpy(&halves, data + i * sizeof(halves), sizeof(halves));
      const auto floats = __builtin_ia32_vcvtph2ps256(halves);
      if constexpr (kSet == InstructionSet::x86_64_v4) {
        // In one instruction, where GCC's generic conversion takes halves.
        x[i] = __builtin_ia32_cvtps2pd512_mask(floats, F64x8{}, -1, _MM_FROUND_CUR_DIRECTION);
      } else {
        x[i] = __builtin_convertvector(floats, F64x8);
      }
    }
#pragma GCC diagnostic pop
#endif
  } else {
    // The even and odd elements as floats, then doubles.
    const U32x16 pairs = reinterpret_cast<U32x16>(bits);
    F32x16 even, odd;
    if constexpr (std::is_same_v<Layout, BF16Layout>) {
      even = reinterpret_cast<F32x16>(pairs << 16);
      odd = reinterpret_cast<F32x16>(pairs & 0xffff0000u);
    } else {
      static_assert(std::is_same_v<Layout, F16Layout>);
      // Shifted arithmetically so that exponent and mantissa sit under the
      // F32 exponent field with the sign on top, the copies of the sign
      // between them cleared: x * 2^-112 as an F32 (subnormal for the
      // smallest halves), exact.
      using I32x16 = std::int32_t __attribute__((vector_size(64)));
      constexpr std::int32_t kKeep = static_cast<std::int32_t>(0x8fffe000u);
      even = reinterpret_cast<F32x16>((reinterpret_cast<I32x16>(pairs << 16) >> 3) & kKeep);
      odd = reinterpret_cast<F32x16>((reinterpret_cast<I32x16>(pairs) >> 3) & kKeep);
    }
    const F64x16 wide_even = __builtin_convertvector(even, F64x16);
    const F64x16 wide_odd = __builtin_convertvector(odd, F64x16);
    x[0] = __builtin_shufflevector(wide_even, wide_even, 0, 1, 2, 3, 4, 5, 6, 7);
    x[1] = __builtin_shufflevector(wide_even, wide_even, 8, 9, 10, 11, 12, 13, 14, 15);
    x[2] = __builtin_shufflevector(wide_odd, wide_odd, 0, 1, 2, 3, 4, 5, 6, 7);
    x[3] = __builtin_shufflevector(wide_odd, wide_odd, 8, 9, 10, 11, 12, 13, 14, 15);
  }
}

struct Accumulators {
  U16x32 unsigned_min = U16x32{} + std::uint16_t{0xffff};
  U16x32 unsigned_max = U16x32{};
  I16x32 signed_min = I16x32{} + std::int16_t{0x7fff};
  I16x32 signed_max = I16x32{} + std::int16_t{-0x8000};
  // Four of each, so that no addition waits for the one before.
  F64x8 sum[4] = {};
  F64x8 squares[4] = {};
};

template <class Layout, InstructionSet kSet>
[[gnu::always_inline]] inline void add(const std::uint8_t* data, const F64x8& one, Accumulators& a) {
  U16x32 bits;
  std::memcpy(&bits, data, sizeof(bits));
  a.unsigned_min = bits < a.unsigned_min ? bits : a.unsigned_min;
  a.unsigned_max = bits > a.unsigned_max ? bits : a.unsigned_max;
  const I16x32 signed_bits = reinterpret_cast<I16x32>(bits);
  a.signed_min = signed_bits < a.signed_min ? signed_bits : a.signed_min;
  a.signed_max = signed_bits > a.signed_max ? signed_bits : a.signed_max;
  F64x8 x[4];
  widen<Layout, kSet>(data, bits, x);
  // Half of the sums of x go through the multiply-add units (x * 1 is x),
  // which the squares leave idle half the time while the conversions and
  // the other sums queue for the adders.
  a.sum[0] += x[0] * one;
  a.sum[1] += x[1] * one;
  a.sum[2] += x[2];
  a.sum[3] += x[3];
  for (int i = 0; i < 4; ++i) a.squares[i] += x[i] * x[i];
}

}  // namespace half_block

template <class Layout, InstructionSet kSet>
[[gnu::always_inline]] inline HalfBlock summarize_plain_half_block(const std::uint8_t* data, std::uint64_t count,
                                                                   ValueSummary& summary) {
  using namespace half_block;
  static_assert(sizeof(typename Layout::Bits) == 2);
  constexpr std::uint16_t kHuge = smallest_magnitude_above<Layout>(kHugeMagnitude);
  static_assert(kHuge <= Layout::kExponent);

  Accumulators a;
  // Opaque, so that x * one stays a multiply-add.
  F64x8 one = F64x8{} + 1.0;
  asm("" : "+m"(one));
  const std::uint64_t whole = count / kLanes;
  for (std::uint64_t g = 0; g < whole; ++g) add<Layout, kSet>(data + g * sizeof(U16x32), one, a);
  // The last partial vector is filled up with copies of the first element,
  // which change no extreme; their share of the sums is taken off below.
  std::uint16_t first;
  std::memcpy(&first, data, sizeof(first));
  const std::uint64_t tail = count % kLanes;
  if (tail != 0) {
    alignas(U16x32) std::uint16_t last[kLanes];
    std::fill_n(last, kLanes, first);
    std::memcpy(last, data + whole * sizeof(U16x32), tail * sizeof(first));
    add<Layout, kSet>(reinterpret_cast<const std::uint8_t*>(last), one, a);
  }

  std::uint16_t unsigned_min = 0xffff, unsigned_max = 0;
  std::int16_t signed_min = 0x7fff, signed_max = -0x8000;
  for (std::uint64_t i = 0; i < kLanes; ++i) {
    unsigned_min = std::min(unsigned_min, a.unsigned_min[i]);
    unsigned_max = std::max(unsigned_max, a.unsigned_max[i]);
    signed_min = std::min(signed_min, a.signed_min[i]);
    signed_max = std::max(signed_max, a.signed_max[i]);
  }
  // As unsigned numbers the negative patterns come after the positive ones,
  // as signed numbers before; within each sign both orders follow the
  // magnitude. So the unsigned minimum is the smallest positive element (or
  // the smallest negative one if none is positive), the signed minimum the
  // smallest negative one (or the smallest positive), and the same for the
  // maxima with the largest.
  constexpr std::uint16_t kMagnitude = 0x7fff;
  const auto magnitude_min = std::min<std::uint16_t>(unsigned_min & kMagnitude, signed_min & kMagnitude);
  const auto magnitude_max = std::max<std::uint16_t>(unsigned_max & kMagnitude, signed_max & kMagnitude);
  if (magnitude_min == 0 || magnitude_max >= kHuge) return HalfBlock::special;
  // The lowest value is the largest negative one if there is one, else the
  // smallest positive; the highest the largest positive, else the smallest
  // negative.
  const std::uint16_t low = unsigned_max > kMagnitude ? unsigned_max : unsigned_min;
  const auto high = static_cast<std::uint16_t>(signed_max >= 0 ? signed_max : signed_min);

  summary = ValueSummary{};
  summary.elements = count;
  summary.finite = count;
  summary.min = static_cast<double>(Layout::value(low));
  summary.max = static_cast<double>(Layout::value(high));

  const F64x8 sum_lanes = (a.sum[0] + a.sum[1]) + (a.sum[2] + a.sum[3]);
  const F64x8 square_lanes = (a.squares[0] + a.squares[1]) + (a.squares[2] + a.squares[3]);
  double sum = 0, squares = 0;
  for (int i = 0; i < 8; ++i) {
    sum += sum_lanes[i];
    squares += square_lanes[i];
  }
  constexpr double kScale = kWidenedScale<Layout, kSet>;
  sum /= kScale;
  squares /= kScale * kScale;
  const double first_value = static_cast<double>(Layout::value(first));
  const auto padding = static_cast<double>(tail == 0 ? 0 : kLanes - tail);
  sum -= padding * first_value;
  squares -= padding * (first_value * first_value);
  const auto n = static_cast<double>(count);
  const double m2 = squares - sum * (sum / n);
  // Also false for a block of equal values (m2 = 0), which the deviations
  // give exactly.
  if (!(m2 * 16 >= squares)) return HalfBlock::needs_deviations;
  summary.mean = sum / n;
  summary.m2 = m2;
  return HalfBlock::done;
}

}  // namespace tolva
