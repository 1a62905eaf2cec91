#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace tolva {

// The bit layouts of the IEEE-style element types that the scanner reads
// element by element: a sign bit on top, then the exponent, then the
// mantissa. An all-ones exponent is an infinity (zero mantissa) or a NaN, so
// the magnitude bits alone classify an element, and they order the finite
// values by magnitude.
struct F64Layout {
  using Bits = std::uint64_t;
  using Value = double;
  static constexpr Bits kExponent = 0x7ff0'0000'0000'0000;
  static constexpr double value(Bits bits) { return std::bit_cast<double>(bits); }
};

struct F32Layout {
  using Bits = std::uint32_t;
  using Value = float;
  static constexpr Bits kExponent = 0x7f80'0000;
  static constexpr float value(Bits bits) { return std::bit_cast<float>(bits); }
};

// bfloat16: the upper half of an F32.
struct BF16Layout {
  using Bits = std::uint16_t;
  using Value = float;
  static constexpr Bits kExponent = 0x7f80;
  static constexpr float value(Bits bits) { return std::bit_cast<float>(std::uint32_t{bits} << 16); }
};

// IEEE half precision: 5 exponent bits (bias 15), 10 mantissa bits. Written
// with integer operations and masks so that the loops calling it vectorise
// (and give the same result without the F16C instructions).
struct F16Layout {
  using Bits = std::uint16_t;
  using Value = float;
  static constexpr Bits kExponent = 0x7c00;
  static constexpr float value(Bits bits) {
    const std::uint32_t magnitude = bits & 0x7fffu;
    const std::uint32_t sign = std::uint32_t{bits & 0x8000u} << 16;
    // Normal: move exponent and mantissa into place and rebias (127 - 15).
    const std::uint32_t normal = (magnitude << 13) + (112u << 23);
    // Subnormal: the mantissa counts units of 2^-24, exactly representable.
    const float subnormal = static_cast<float>(static_cast<std::int32_t>(magnitude)) * 0x1p-24f;
    const std::uint32_t is_subnormal = 0u - static_cast<std::uint32_t>(magnitude < 0x400u);  // all ones or none
    const std::uint32_t result =
        (std::bit_cast<std::uint32_t>(subnormal) & is_subnormal) | (normal & ~is_subnormal) | sign;
    return std::bit_cast<float>(result);
  }
};

// The smallest magnitude bits of a layout whose value exceeds `limit`, or the
// infinity pattern when no finite value does.
template <class Layout>
consteval typename Layout::Bits smallest_magnitude_above(double limit) {
  using Bits = typename Layout::Bits;
  Bits low = 0;
  Bits high = Layout::kExponent;  // the answer lies in [low, high]
  while (low < high) {
    const Bits middle = static_cast<Bits>(low + (high - low) / 2);
    if (static_cast<double>(Layout::value(middle)) > limit) {
      high = middle;
    } else {
      low = static_cast<Bits>(middle + 1);
    }
  }
  return low;
}

// Finite values of magnitude above this count as "huge": the leftovers of
// uninitialised memory rather than trained weights.
inline constexpr double kHugeMagnitude = 1e30;

}  // namespace tolva
