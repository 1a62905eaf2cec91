#include "element_summaries.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "byte_value_summary.hpp"
#include "float_layout.hpp"
#include "half_float_block.hpp"

namespace tolva {
namespace {

// Elements per block of the float loops: a block of F64 stays in the
// first-level cache between its passes. 16-bit blocks are longer (up to
// 16 KiB, half_block::block_elements), which spreads the cost of closing a
// block (reductions, the merge) over more elements: a tenth of the time of
// a BF16 scan.
constexpr std::uint64_t kFloatBlock = 2048;
constexpr std::uint64_t kHalfFloatBlock = half_block::block_elements(InstructionSet::x86_64_v4);
// Elements per block of the integer loops; the block's zero count is 32-bit.
constexpr std::uint64_t kIntegerBlock = std::uint64_t{1} << 20;

template <class T>
[[gnu::always_inline]] inline T load(const std::uint8_t* data, std::uint64_t i) {
  T value;
  std::memcpy(&value, data + i * sizeof(T), sizeof(T));
  return value;
}

// Finite values ordered as signed integers of the same width: negative
// values have their magnitude bits flipped. The mapping is its own inverse.
template <class Signed>
[[gnu::always_inline]] inline Signed order_key(Signed bits) {
  constexpr int kTop = sizeof(Signed) * 8 - 1;
  return static_cast<Signed>(bits ^ ((bits >> kTop) & std::numeric_limits<Signed>::max()));
}

// Squares of F64 values beyond about 1e154 overflow a double. Blocks that
// hold such values (never trained weights) sum in long double instead, whose
// exponent reaches far enough; slower, but only there.
constexpr double kWideMagnitude = 0x1p500;

void summarize_wide_moments(const std::uint8_t* data, std::uint64_t count, ValueSummary& summary) {
  long double sum = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double value = load<double>(data, i);
    if (std::isfinite(value)) sum += value;
  }
  const long double mean = sum / static_cast<long double>(summary.finite);
  long double squares = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const double value = load<double>(data, i);
    if (std::isfinite(value)) squares += (value - mean) * (value - mean);
  }
  summary.mean = static_cast<double>(mean);
  summary.m2 = squares;
}

// Counts, min and max of one block; `finite` counts the values behind them.
template <class Layout>
[[gnu::always_inline]] inline ValueSummary classify_block(const std::uint8_t* data, std::uint64_t count) {
  using Bits = typename Layout::Bits;
  using Signed = std::make_signed_t<Bits>;
  constexpr int kTop = sizeof(Bits) * 8 - 1;
  constexpr Bits kMagnitude = std::numeric_limits<Bits>::max() >> 1;
  constexpr Bits kExponent = Layout::kExponent;
  constexpr Bits kHuge = smallest_magnitude_above<Layout>(kHugeMagnitude);

  // Block counts fit the element's own width, which keeps the vectors full;
  // integer reductions vectorise without help.
  Bits nan = 0, pos_inf = 0, neg_inf = 0, zeros = 0, huge = 0, finite = 0;
  Signed key_min = std::numeric_limits<Signed>::max();
  Signed key_max = std::numeric_limits<Signed>::min();
  for (std::uint64_t i = 0; i < count; ++i) {
    const Bits bits = load<Bits>(data, i);
    const Bits magnitude = bits & kMagnitude;
    // 0 or 1 each, combined with & rather than && so that no branch stops
    // the vectoriser.
    const Bits negative = bits >> kTop;
    const Bits is_finite = magnitude < kExponent;
    const Bits is_infinite = magnitude == kExponent;
    nan += magnitude > kExponent;
    pos_inf += is_infinite & (negative ^ 1);
    neg_inf += is_infinite & negative;
    zeros += magnitude == 0;
    huge += is_finite & (magnitude >= kHuge);
    finite += is_finite;
    const Signed key = order_key(static_cast<Signed>(bits));
    // Non-finite elements take the neutral key, chosen by masks: GCC does
    // not vectorise a select on a condition that is also counted.
    const Signed keep = static_cast<Signed>(-static_cast<Signed>(is_finite));
    const Signed low = static_cast<Signed>((key & keep) | (std::numeric_limits<Signed>::max() & ~keep));
    const Signed high = static_cast<Signed>((key & keep) | (std::numeric_limits<Signed>::min() & ~keep));
    key_min = std::min(key_min, low);
    key_max = std::max(key_max, high);
  }

  ValueSummary summary;
  summary.elements = count;
  summary.nan = nan;
  summary.pos_inf = pos_inf;
  summary.neg_inf = neg_inf;
  summary.zeros = zeros;
  summary.huge = huge;
  summary.finite = finite;
  if (finite != 0) {
    summary.min = static_cast<double>(Layout::value(static_cast<Bits>(order_key(key_min))));
    summary.max = static_cast<double>(Layout::value(static_cast<Bits>(order_key(key_max))));
  }
  return summary;
}

// Mean and squared deviations from the sums of the finite values' deviations
// from `shift`.
void set_moments(ValueSummary& summary, double shift, double sum, double squares) {
  const double finite = static_cast<double>(summary.finite);
  summary.mean = shift + sum / finite;
  summary.m2 = squares - sum * sum / finite;
}

// The common block of 32- and 64-bit elements: every value finite, none
// zero, none huge. Then the extremes of the magnitudes alone show it, and
// min and max are all that is left to find: a third of the work of
// classify_block. False for any other block, which classify_block then
// reads. The moments about `shift` (a finite element) come in the same pass,
// so that their arithmetic overlaps with the wait for memory.
template <class Layout>
[[gnu::always_inline]] inline bool classify_plain_block(const std::uint8_t* data, std::uint64_t count,
                                                        ValueSummary& summary, typename Layout::Bits shift) {
  using Bits = typename Layout::Bits;
  using Signed = std::make_signed_t<Bits>;
  constexpr Bits kMagnitude = std::numeric_limits<Bits>::max() >> 1;
  // At most the infinity pattern, so below it every value is finite too.
  constexpr Bits kHuge = smallest_magnitude_above<Layout>(kHugeMagnitude);
  static_assert(kHuge <= Layout::kExponent);

  // The unsigned and signed extremes of the raw patterns give min, max and
  // the extremes of the magnitudes (see summarize_plain_half_block): no
  // instruction beyond the four comparisons.
  Bits unsigned_min = std::numeric_limits<Bits>::max();
  Bits unsigned_max = 0;
  Signed signed_min = std::numeric_limits<Signed>::max();
  Signed signed_max = std::numeric_limits<Signed>::min();
  const double shift_value = static_cast<double>(Layout::value(shift));
  double sum = 0, squares = 0;
#pragma omp simd reduction(+ : sum, squares) reduction(min : unsigned_min, signed_min) \
    reduction(max : unsigned_max, signed_max)
  for (std::uint64_t i = 0; i < count; ++i) {
    const Bits bits = load<Bits>(data, i);
    unsigned_min = std::min(unsigned_min, bits);
    unsigned_max = std::max(unsigned_max, bits);
    signed_min = std::min(signed_min, static_cast<Signed>(bits));
    signed_max = std::max(signed_max, static_cast<Signed>(bits));
    const double deviation = static_cast<double>(Layout::value(bits)) - shift_value;
    sum += deviation;
    squares += deviation * deviation;
  }
  const Bits magnitude_min =
      std::min<Bits>(unsigned_min & kMagnitude, static_cast<Bits>(signed_min) & kMagnitude);
  const Bits magnitude_max =
      std::max<Bits>(unsigned_max & kMagnitude, static_cast<Bits>(signed_max) & kMagnitude);
  if (magnitude_min == 0 || magnitude_max >= kHuge) return false;
  summary = ValueSummary{};
  summary.elements = count;
  summary.finite = count;
  const Bits low = unsigned_max > kMagnitude ? unsigned_max : unsigned_min;
  const auto high = static_cast<Bits>(signed_max >= 0 ? signed_max : signed_min);
  summary.min = static_cast<double>(Layout::value(low));
  summary.max = static_cast<double>(Layout::value(high));
  set_moments(summary, shift_value, sum, squares);
  return true;
}

// The sums of x - shift and of its square over widened values.
[[gnu::always_inline]] inline void sums_about(const float* values, std::uint64_t count, double shift,
                                              double& sum, double& squares) {
  double s1 = 0, s2 = 0;
  // Floating-point sums need leave to be split into vector lanes.
#pragma omp simd reduction(+ : s1, s2)
  for (std::uint64_t i = 0; i < count; ++i) {
    const double deviation = static_cast<double>(values[i]) - shift;
    s1 += deviation;
    s2 += deviation * deviation;
  }
  sum = s1;
  squares = s2;
}

// The sums of x - shift and of its square over the finite values of a block
// with special values: non-finite elements are replaced by the shift
// itself, so they add nothing.
template <class Layout>
[[gnu::always_inline]] inline void shifted_sums(const std::uint8_t* data, std::uint64_t count,
                                                typename Layout::Bits shift, double& sum, double& squares) {
  using Bits = typename Layout::Bits;
  constexpr Bits kMagnitude = std::numeric_limits<Bits>::max() >> 1;
  const double shift_value = static_cast<double>(Layout::value(shift));
  const auto finite_or_shift = [shift](Bits bits) {
    // Chosen by masks as integers: a conditional add would need masked
    // vector instructions.
    const Bits keep = static_cast<Bits>(-static_cast<Bits>((bits & kMagnitude) < Layout::kExponent));
    return static_cast<Bits>((bits & keep) | (shift & ~keep));
  };
  if constexpr (sizeof(Bits) == 2) {
    // Widened to float first, in a loop of its own: a single loop from
    // 16-bit elements to double sums vectorises only at half width.
    alignas(64) float values[kHalfFloatBlock];
    for (std::uint64_t i = 0; i < count; ++i) values[i] = Layout::value(finite_or_shift(load<Bits>(data, i)));
    sums_about(values, count, shift_value, sum, squares);
  } else {
    double s1 = 0, s2 = 0;
#pragma omp simd reduction(+ : s1, s2)
    for (std::uint64_t i = 0; i < count; ++i) {
      const double deviation = static_cast<double>(Layout::value(finite_or_shift(load<Bits>(data, i)))) - shift_value;
      s1 += deviation;
      s2 += deviation * deviation;
    }
    sum = s1;
    squares = s2;
  }
}

// Whether every byte of the run is zero.
[[gnu::always_inline]] inline bool all_bytes_zero(const std::uint8_t* data, std::uint64_t size) {
  std::uint64_t words = 0;
  const std::uint64_t whole = size / sizeof(std::uint64_t);
#pragma omp simd reduction(| : words)
  for (std::uint64_t i = 0; i < whole; ++i) words |= load<std::uint64_t>(data, i);
  for (std::uint64_t i = whole * sizeof(std::uint64_t); i < size; ++i) words |= data[i];
  return words == 0;
}

// One block, its moments taken about its first finite value. Any element
// lies within sqrt(n) standard deviations of the mean of the n finite values
// (its own squared deviation is part of their sum), so with n at most a
// block the cancellation in squares - sum^2 / n costs at most 11 of the 53
// bits (13 for the longer 16-bit blocks).
//
// A plain block (no special value) is read from memory by one pass, which
// also sums (summarize_plain_half_block for the 16-bit types). Any other
// block is classified in full and summed with its special values masked,
// from the first-level cache.
template <class Layout, InstructionSet kSet>
[[gnu::always_inline]] inline ValueSummary summarize_float_block(const std::uint8_t* data, std::uint64_t count) {
  using Bits = typename Layout::Bits;
  constexpr Bits kMagnitude = std::numeric_limits<Bits>::max() >> 1;

  ValueSummary summary;
  const Bits first_bits = load<Bits>(data, 0);
  // Zeroed blocks (an unset bias, a hole in the file) are common enough that
  // they should not take the slowest path below: one pass of ORs shows them,
  // and their figures are known. The first element keeps the test off the
  // way of every other block.
  if (first_bits == 0 && all_bytes_zero(data, count * sizeof(Bits))) {
    summary.elements = count;
    summary.zeros = count;
    summary.finite = count;
    return summary;
  }
  if constexpr (sizeof(Bits) == 2) {
    const HalfBlock plain = summarize_plain_half_block<Layout, kSet>(data, count, summary);
    if (plain == HalfBlock::done) return summary;
    if (plain == HalfBlock::needs_deviations) {
      double sum = 0, squares = 0;
      shifted_sums<Layout>(data, count, first_bits, sum, squares);
      set_moments(summary, static_cast<double>(Layout::value(first_bits)), sum, squares);
      return summary;
    }
  } else if ((first_bits & kMagnitude) < Layout::kExponent) {
    if (classify_plain_block<Layout>(data, count, summary, first_bits)) return summary;
  }

  summary = classify_block<Layout>(data, count);
  if (summary.finite == 0) return summary;
  if constexpr (std::is_same_v<Layout, F64Layout>) {
    if (std::max(-summary.min, summary.max) > kWideMagnitude) {
      summarize_wide_moments(data, count, summary);
      return summary;
    }
  }
  std::uint64_t first = 0;
  while ((load<Bits>(data, first) & kMagnitude) >= Layout::kExponent) ++first;
  const Bits shift = load<Bits>(data, first);
  double sum = 0, squares = 0;
  shifted_sums<Layout>(data, count, shift, sum, squares);
  set_moments(summary, static_cast<double>(Layout::value(shift)), sum, squares);
  return summary;
}

template <class Layout, InstructionSet kSet>
[[gnu::always_inline]] inline ValueSummary summarize_floats(const std::uint8_t* data, std::uint64_t count) {
  using Bits = typename Layout::Bits;
  // No software prefetch: the hardware's keeps up with these loops, and
  // asking for a whole block ahead at once held them back by a third.
  ValueSummary total;
  constexpr std::uint64_t kBlock = sizeof(Bits) == 2 ? half_block::block_elements(kSet) : kFloatBlock;
  static_assert(kBlock <= kHalfFloatBlock);  // shifted_sums widens a block on the stack
  for (std::uint64_t done = 0; done < count; done += kBlock) {
    const std::uint64_t length = std::min(kBlock, count - done);
    total.merge(summarize_float_block<Layout, kSet>(data + done * sizeof(Bits), length));
  }
  return total;
}

template <class T>
[[gnu::always_inline]] inline ValueSummary summarize_integers(const std::uint8_t* data, std::uint64_t count) {
  ValueSummary total;
  total.has_moments = false;
  for (std::uint64_t done = 0; done < count; done += kIntegerBlock) {
    const std::uint64_t length = std::min(kIntegerBlock, count - done);
    const std::uint8_t* block = data + done * sizeof(T);
    std::uint32_t zeros = 0;
    T low = std::numeric_limits<T>::max();
    T high = std::numeric_limits<T>::min();
#pragma omp simd reduction(+ : zeros) reduction(min : low) reduction(max : high)
    for (std::uint64_t i = 0; i < length; ++i) {
      const T value = load<T>(block, i);
      zeros += value == 0;
      low = std::min(low, value);
      high = std::max(high, value);
    }
    ValueSummary part;
    part.has_moments = false;
    part.elements = length;
    part.zeros = zeros;
    part.finite = length;
    part.min = static_cast<double>(low);
    part.max = static_cast<double>(high);
    total.merge(part);
  }
  return total;
}

// The loops of every type built for one instruction set. Kernels of each
// set are built from the same templates; the one for the machine is chosen
// once, at the first scan.
using Summarize = ValueSummary (*)(const std::uint8_t*, std::uint64_t);

struct ElementKernels {
  Summarize f64, f32, bf16, f16, i16, u16, i32, u32, i64, u64;
};

#define TOLVA_ELEMENT_KERNELS(name, target, set)                                                \
  target ValueSummary name##_f64(const std::uint8_t* d, std::uint64_t n) {                      \
    return summarize_floats<F64Layout, set>(d, n);                                              \
  }                                                                                             \
  target ValueSummary name##_f32(const std::uint8_t* d, std::uint64_t n) {                      \
    return summarize_floats<F32Layout, set>(d, n);                                              \
  }                                                                                             \
  target ValueSummary name##_bf16(const std::uint8_t* d, std::uint64_t n) {                     \
    return summarize_floats<BF16Layout, set>(d, n);                                             \
  }                                                                                             \
  target ValueSummary name##_f16(const std::uint8_t* d, std::uint64_t n) {                      \
    return summarize_floats<F16Layout, set>(d, n);                                              \
  }                                                                                             \
  target ValueSummary name##_i16(const std::uint8_t* d, std::uint64_t n) {                      \
    return summarize_integers<std::int16_t>(d, n);                                              \
  }                                                                                             \
  target ValueSummary name##_u16(const std::uint8_t* d, std::uint64_t n) {                      \
    return summarize_integers<std::uint16_t>(d, n);                                             \
  }                                                                                             \
  target ValueSummary name##_i32(const std::uint8_t* d, std::uint64_t n) {                      \
    return summarize_integers<std::int32_t>(d, n);                                              \
  }                                                                                             \
  target ValueSummary name##_u32(const std::uint8_t* d, std::uint64_t n) {                      \
    return summarize_integers<std::uint32_t>(d, n);                                             \
  }                                                                                             \
  target ValueSummary name##_i64(const std::uint8_t* d, std::uint64_t n) {                      \
    return summarize_integers<std::int64_t>(d, n);                                              \
  }                                                                                             \
  target ValueSummary name##_u64(const std::uint8_t* d, std::uint64_t n) {                      \
    return summarize_integers<std::uint64_t>(d, n);                                             \
  }                                                                                             \
  constexpr ElementKernels name = {name##_f64, name##_f32, name##_bf16, name##_f16, name##_i16, \
                                   name##_u16, name##_i32, name##_u32,  name##_i64, name##_u64};

// AVX-512 with whole 512-bit vectors (GCC otherwise prefers 256-bit ones
// there, which halves the width of the loops that widen to double). clang
// (the fuzz build) has no such target option, and it drops a whole target
// string that names one: the kernels would be built without AVX-512.
#if defined(__clang__)
#define TOLVA_AVX512_TARGET __attribute__((target("arch=x86-64-v4")))
#else
#define TOLVA_AVX512_TARGET __attribute__((target("arch=x86-64-v4,prefer-vector-width=512")))
#endif
TOLVA_ELEMENT_KERNELS(avx512_kernels, TOLVA_AVX512_TARGET, InstructionSet::x86_64_v4)
TOLVA_ELEMENT_KERNELS(avx2_kernels, __attribute__((target("arch=x86-64-v3"))), InstructionSet::x86_64_v3)
TOLVA_ELEMENT_KERNELS(baseline_kernels, , InstructionSet::x86_64)

#undef TOLVA_ELEMENT_KERNELS
#undef TOLVA_AVX512_TARGET

// clang (the fuzz build) knows the features but not the level names.
bool runs_x86_64_v4() {
#if defined(__clang__)
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return __builtin_cpu_supports("x86-64-v4");
#endif
}
bool runs_x86_64_v3() {
#if defined(__clang__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
#else
  return __builtin_cpu_supports("x86-64-v3");
#endif
}

const ElementKernels& kernels_for(InstructionSet set) {
  switch (set) {
    case InstructionSet::x86_64_v4: return avx512_kernels;
    case InstructionSet::x86_64_v3: return avx2_kernels;
    case InstructionSet::x86_64: break;
  }
  return baseline_kernels;
}

const ElementKernels& machine_kernels() {
  static const ElementKernels& kernels = kernels_for(best_instruction_set());
  return kernels;
}

ValueSummary summarize_with(const ElementKernels& kernels, ElementType type, const std::uint8_t* data,
                            std::uint64_t count) {
  switch (type) {
    case ElementType::U8: return summarize_bytes(data, count, ByteValues::u8());
    case ElementType::I8: return summarize_bytes(data, count, ByteValues::i8());
    case ElementType::F8_E5M2: return summarize_bytes(data, count, ByteValues::f8_e5m2());
    case ElementType::F8_E4M3: return summarize_bytes(data, count, ByteValues::f8_e4m3());
    case ElementType::I16: return kernels.i16(data, count);
    case ElementType::U16: return kernels.u16(data, count);
    case ElementType::F16: return kernels.f16(data, count);
    case ElementType::BF16: return kernels.bf16(data, count);
    case ElementType::I32: return kernels.i32(data, count);
    case ElementType::U32: return kernels.u32(data, count);
    case ElementType::F32: return kernels.f32(data, count);
    case ElementType::F64: return kernels.f64(data, count);
    case ElementType::I64: return kernels.i64(data, count);
    case ElementType::U64: return kernels.u64(data, count);
    case ElementType::BOOL:
    case ElementType::F4:
    case ElementType::F6_E2M3:
    case ElementType::F6_E3M2:
    case ElementType::F8_E8M0:
    case ElementType::F8_E4M3FNUZ:
    case ElementType::F8_E5M2FNUZ:
    case ElementType::C64:
      return {};  // scanned_element_bytes keeps these out of a scan
  }
  return {};
}

}  // namespace

InstructionSet best_instruction_set() {
  return runs_x86_64_v4() ? InstructionSet::x86_64_v4
         : runs_x86_64_v3() ? InstructionSet::x86_64_v3
                            : InstructionSet::x86_64;
}

std::uint64_t exact_piece_elements(ElementType type) {
  switch (type) {
    // The float loops merge block after block, and a block's moments are its
    // own; 16-bit blocks are as long as the machine's kernels make them.
    case ElementType::F16:
    case ElementType::BF16:
      return half_block::block_elements(best_instruction_set());
    case ElementType::F32:
    case ElementType::F64:
      return kFloatBlock;
    // The histogram's mean is of the whole run.
    case ElementType::F8_E5M2:
    case ElementType::F8_E4M3:
      return 0;
    default:
      break;
  }
  // The integers have counts, min and max only: exact however they are cut.
  return scanned_element_bytes(type) ? 1 : 0;
}

ValueSummary summarize_elements(ElementType type, const std::uint8_t* data, std::uint64_t count) {
  return summarize_with(machine_kernels(), type, data, count);
}

ValueSummary summarize_elements(ElementType type, const std::uint8_t* data, std::uint64_t count,
                                InstructionSet set) {
  return summarize_with(kernels_for(set), type, data, count);
}

}  // namespace tolva
