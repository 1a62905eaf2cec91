#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) && !defined(__clang__)
#include <immintrin.h>  // declares the F16C conversion builtin used below
#endif

#include "element_summaries.hpp"
#include "float_layout.hpp"
#include "value_summary.hpp"

namespace tolva {

// Blocks of 16-bit floats (BF16, F16) with no NaN, infinity, zero or huge
// value, the common case, read in one pass of vectors as wide as the
// instruction set's registers (GCC vector extensions, so that every
// instruction set gets the same code; wider vectors than the registers go
// through memory). Two elements fit in the time of one F32 element only if
// nothing is spent per element beyond the widening to double and two sums:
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

// The register width of each instruction set.
constexpr std::size_t vector_bytes(InstructionSet set) {
  switch (set) {
    case InstructionSet::x86_64_v4: return 64;
    case InstructionSet::x86_64_v3: return 32;
    case InstructionSet::x86_64: break;
  }
  return 16;
}

// The vectors of one width: kLanes elements at a time, widened to four
// vectors of doubles of the same width.
template <std::size_t kBytes>
struct Vectors {
  typedef std::uint16_t U16 __attribute__((vector_size(kBytes)));
  typedef std::int16_t I16 __attribute__((vector_size(kBytes)));
  typedef std::uint32_t U32 __attribute__((vector_size(kBytes)));
  typedef std::int32_t I32 __attribute__((vector_size(kBytes)));
  typedef float F32 __attribute__((vector_size(kBytes)));
  typedef double F64 __attribute__((vector_size(kBytes)));
  typedef double F64Pair __attribute__((vector_size(2 * kBytes)));
  static constexpr std::size_t kLanes = kBytes / 2;
};

// Elements per block: 256 additions in each lane of the four sums.
constexpr std::uint64_t block_elements(InstructionSet set) { return 256 * 4 * (vector_bytes(set) / 8); }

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

// The lower and upper halves of a vector.
template <class Half, class Whole, std::size_t... i>
[[gnu::always_inline]] inline void split(const Whole& whole, Half& low, Half& high, std::index_sequence<i...>) {
  low = __builtin_shufflevector(whole, whole, i...);
  high = __builtin_shufflevector(whole, whole, (i + sizeof...(i))...);
}

// The elements of one vector at `data` (whose patterns are `bits`) as four
// vectors of doubles, exactly (the order of the elements does not matter to
// any figure), scaled by kWidenedScale.
template <class Layout, InstructionSet kSet>
[[gnu::always_inline]] inline void widen([[maybe_unused]] const std::uint8_t* data,
                                         const typename Vectors<vector_bytes(kSet)>::U16& bits,
                                         typename Vectors<vector_bytes(kSet)>::F64 (&x)[4]) {
  using V = Vectors<vector_bytes(kSet)>;
  if constexpr (kConvertsHalves<Layout, kSet>) {
#if defined(__x86_64__) && !defined(__clang__)
    // Inlined only into the kernels of x86-64-v3 and later, whose vector
    // registers the 32-byte builtin's result lives in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
    using I16x8 = std::int16_t __attribute__((vector_size(16)));
    using F32x4 = float __attribute__((vector_size(16)));
    for (std::size_t i = 0; i < V::kLanes / 8; ++i) {
      I16x8 halves;
      std::memcpy(&halves, data + i * sizeof(halves), sizeof(halves));
      const auto floats = __builtin_ia32_vcvtph2ps256(halves);
      if constexpr (kSet == InstructionSet::x86_64_v4) {
        // The conversions to double as builtins too: GCC's generic ones
        // take each vector in halves.
        x[i] = __builtin_ia32_cvtps2pd512_mask(floats, typename V::F64{}, -1, _MM_FROUND_CUR_DIRECTION);
      } else {
        F32x4 low, high;
        split(floats, low, high, std::make_index_sequence<4>{});
        x[2 * i] = __builtin_ia32_cvtps2pd256(low);
        x[2 * i + 1] = __builtin_ia32_cvtps2pd256(high);
      }
    }
#pragma GCC diagnostic pop
#endif
  } else {
    // The even and odd elements as floats, then doubles.
    const auto pairs = reinterpret_cast<typename V::U32>(bits);
    typename V::F32 even, odd;
    if constexpr (std::is_same_v<Layout, BF16Layout>) {
      even = reinterpret_cast<typename V::F32>(pairs << 16);
      odd = reinterpret_cast<typename V::F32>(pairs & 0xffff0000u);
    } else {
      static_assert(std::is_same_v<Layout, F16Layout>);
      // Shifted arithmetically so that exponent and mantissa sit under the
      // F32 exponent field with the sign on top, the copies of the sign
      // between them cleared: x * 2^-112 as an F32 (subnormal for the
      // smallest halves), exact.
      constexpr std::int32_t kKeep = static_cast<std::int32_t>(0x8fffe000u);
      even = reinterpret_cast<typename V::F32>((reinterpret_cast<typename V::I32>(pairs << 16) >> 3) & kKeep);
      odd = reinterpret_cast<typename V::F32>((reinterpret_cast<typename V::I32>(pairs) >> 3) & kKeep);
    }
    split(__builtin_convertvector(even, typename V::F64Pair), x[0], x[1],
          std::make_index_sequence<V::kLanes / 4>{});
    split(__builtin_convertvector(odd, typename V::F64Pair), x[2], x[3], std::make_index_sequence<V::kLanes / 4>{});
  }
}

template <std::size_t kBytes>
struct Accumulators {
  using V = Vectors<kBytes>;
  typename V::U16 unsigned_min = typename V::U16{} + std::uint16_t{0xffff};
  typename V::U16 unsigned_max = typename V::U16{};
  typename V::I16 signed_min = typename V::I16{} + std::int16_t{0x7fff};
  typename V::I16 signed_max = typename V::I16{} + std::int16_t{-0x8000};
  // Four of each, so that no addition waits for the one before.
  typename V::F64 sum[4] = {};
  typename V::F64 squares[4] = {};
};

template <class Layout, InstructionSet kSet>
[[gnu::always_inline]] inline void add(const std::uint8_t* data, const typename Vectors<vector_bytes(kSet)>::F64& one,
                                       Accumulators<vector_bytes(kSet)>& a) {
  using V = Vectors<vector_bytes(kSet)>;
  typename V::U16 bits;
  std::memcpy(&bits, data, sizeof(bits));
  a.unsigned_min = bits < a.unsigned_min ? bits : a.unsigned_min;
  a.unsigned_max = bits > a.unsigned_max ? bits : a.unsigned_max;
  const auto signed_bits = reinterpret_cast<typename V::I16>(bits);
  a.signed_min = signed_bits < a.signed_min ? signed_bits : a.signed_min;
  a.signed_max = signed_bits > a.signed_max ? signed_bits : a.signed_max;
  typename V::F64 x[4];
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

// `count` is at most half_block::block_elements(kSet).
template <class Layout, InstructionSet kSet>
[[gnu::always_inline]] inline HalfBlock summarize_plain_half_block(const std::uint8_t* data, std::uint64_t count,
                                                                   ValueSummary& summary) {
  using namespace half_block;
  using V = Vectors<vector_bytes(kSet)>;
  constexpr std::uint64_t kLanes = V::kLanes;
  static_assert(sizeof(typename Layout::Bits) == 2);
  constexpr std::uint16_t kHuge = smallest_magnitude_above<Layout>(kHugeMagnitude);
  static_assert(kHuge <= Layout::kExponent);

  Accumulators<vector_bytes(kSet)> a;
  // Opaque, so that x * one stays a multiply-add.
  typename V::F64 one = typename V::F64{} + 1.0;
  asm("" : "+m"(one));
  const std::uint64_t whole = count / kLanes;
  for (std::uint64_t g = 0; g < whole; ++g) add<Layout, kSet>(data + g * sizeof(typename V::U16), one, a);
  // The last partial vector is filled up with copies of the first element,
  // which change no extreme; their share of the sums is taken off below.
  std::uint16_t first;
  std::memcpy(&first, data, sizeof(first));
  const std::uint64_t tail = count % kLanes;
  if (tail != 0) {
    alignas(typename V::U16) std::uint16_t last[kLanes];
    std::fill_n(last, kLanes, first);
    std::memcpy(last, data + whole * sizeof(typename V::U16), tail * sizeof(first));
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

  const typename V::F64 sum_lanes = (a.sum[0] + a.sum[1]) + (a.sum[2] + a.sum[3]);
  const typename V::F64 square_lanes = (a.squares[0] + a.squares[1]) + (a.squares[2] + a.squares[3]);
  double sum = 0, squares = 0;
  for (std::size_t i = 0; i < kLanes / 4; ++i) {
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
