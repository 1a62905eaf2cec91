#include "tolva/tools/tensor_values.hpp"

#include <algorithm>
#include <bit>
#include <utility>

namespace tolva {
namespace {

static_assert(std::endian::native == std::endian::little,
              "safetensors data is little-endian, and so is every supported machine");

// A counter-based generator: word k of a stream is a hash of (seed, k), so
// ranges can be made in any order and give the same bytes.
constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

// Turns 64 random bits into lanes of finite, non-zero values by replacing
// the top exponent bits of every lane with a fixed mid-range value: each
// lane keeps its sign, its mantissa and `range_bits` random low exponent
// bits, so no carry crosses into a neighbouring lane.
struct FloatLanes {
  std::uint64_t keep;    // sign and mantissa bits of every lane
  unsigned shift;        // position of the exponent in a lane
  std::uint64_t random;  // the random low exponent bits, per lane, before the shift
  std::uint64_t base;    // the fixed exponent, per lane, before the shift
};

constexpr std::uint64_t shape_word(std::uint64_t word, const FloatLanes& lanes) {
  const std::uint64_t exponent = ((word >> lanes.shift) & lanes.random) + lanes.base;
  return (word & lanes.keep) | (exponent << lanes.shift);
}

// Exponents from bias - 7 to bias (values in [2^-7, 2)) for the wide types.
constexpr FloatLanes f64_lanes{0x800FFFFFFFFFFFFFULL, 52, 0x7, 1023 - 7};
constexpr FloatLanes f32_lanes{0x807FFFFF807FFFFFULL, 23, 0x0000000700000007ULL,
                               0x0000007800000078ULL};
constexpr FloatLanes bf16_lanes{0x807F807F807F807FULL, 7, 0x0007000700070007ULL,
                                0x0078007800780078ULL};
constexpr FloatLanes f16_lanes{0x83FF83FF83FF83FFULL, 10, 0x0007000700070007ULL,
                               0x0008000800080008ULL};
// The 8-bit types, exponents from bias - 3 to bias: E4M3 never reaches its
// NaN exponent 15, E5M2 never its infinity exponent 31.
constexpr FloatLanes e4m3_lanes{0x8787878787878787ULL, 3, 0x0303030303030303ULL,
                                0x0404040404040404ULL};
constexpr FloatLanes e5m2_lanes{0x8383838383838383ULL, 2, 0x0303030303030303ULL,
                                0x0C0C0C0C0C0C0C0CULL};
// E8M0 is all exponent (0xFF is NaN): 2^-7 to 2^0.
constexpr FloatLanes e8m0_lanes{0, 0, 0x0707070707070707ULL, 0x7878787878787878ULL};
constexpr FloatLanes raw_lanes{~0ULL, 0, 0, 0};
constexpr FloatLanes bool_lanes{0x0101010101010101ULL, 0, 0, 0};

FloatLanes lanes_of(std::string_view dtype) {
  if (dtype == "F64") return f64_lanes;
  if (dtype == "F32" || dtype == "C64") return f32_lanes;
  if (dtype == "BF16") return bf16_lanes;
  if (dtype == "F16") return f16_lanes;
  if (dtype == "F8_E4M3" || dtype == "F8_E4M3FNUZ") return e4m3_lanes;
  if (dtype == "F8_E5M2" || dtype == "F8_E5M2FNUZ") return e5m2_lanes;
  if (dtype == "F8_E8M0") return e8m0_lanes;
  if (dtype == "BOOL") return bool_lanes;
  return raw_lanes;  // integers, F4 and F6
}

void fill_random(std::uint64_t seed, const FloatLanes& lanes, std::uint64_t offset,
                 std::span<char> out) {
  std::size_t done = 0;
  std::uint64_t word_index = offset / 8;
  // A range that starts inside a word takes that word's tail.
  if (const auto skip = static_cast<std::size_t>(offset % 8); skip != 0) {
    const std::uint64_t word = shape_word(mix64(seed + word_index), lanes);
    const std::size_t take = std::min<std::size_t>(8 - skip, out.size());
    std::memcpy(out.data(), reinterpret_cast<const char*>(&word) + skip, take);
    done = take;
    ++word_index;
  }
  const std::size_t whole_words = (out.size() - done) / 8;
  char* dest = out.data() + done;
  for (std::size_t i = 0; i < whole_words; ++i) {
    const std::uint64_t word = shape_word(mix64(seed + word_index + i), lanes);
    std::memcpy(dest + 8 * i, &word, 8);
  }
  done += 8 * whole_words;
  word_index += whole_words;
  if (done < out.size()) {
    const std::uint64_t word = shape_word(mix64(seed + word_index), lanes);
    std::memcpy(out.data() + done, &word, out.size() - done);
  }
}

}  // namespace

DataGenerator repeated_bytes(std::string pattern) {
  return [pattern = std::move(pattern)](std::uint64_t offset, std::span<char> out) {
    if (pattern.empty()) {
      std::fill(out.begin(), out.end(), '\0');
      return;
    }
    std::size_t at = static_cast<std::size_t>(offset % pattern.size());
    for (char& byte : out) {
      byte = pattern[at];
      if (++at == pattern.size()) at = 0;
    }
  };
}

DataGenerator random_values(std::string_view dtype, std::uint64_t seed) {
  // Spread the seed so that nearby seeds give unrelated streams.
  const std::uint64_t stream = mix64(seed ^ 0x9E3779B97F4A7C15ULL);
  return [stream, lanes = lanes_of(dtype)](std::uint64_t offset, std::span<char> out) {
    fill_random(stream, lanes, offset, out);
  };
}

}  // namespace tolva
