// The 16-bit float loops (BF16, F16) of every instruction set the machine
// runs, against the plain long double reference: counts, min and max exact,
// mean and deviation to 1e-12, on tables of values chosen to break them.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "element_summaries.hpp"
#include "reference_statistics.hpp"
#include "value_summary.hpp"

namespace tolva::test {
namespace {

std::uint16_t bf16_bits(float value) { return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(value) >> 16); }
std::uint16_t f16_bits(double value) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(value)); }

struct HalfCase {
  std::string label;
  std::string dtype;  // BF16 or F16
  std::function<std::vector<std::uint16_t>()> make;
};

void PrintTo(const HalfCase& c, std::ostream* out) { *out << c.dtype << " " << c.label; }

std::vector<InstructionSet> runnable_sets() {
  std::vector<InstructionSet> sets{InstructionSet::x86_64};
  if (best_instruction_set() != InstructionSet::x86_64) sets.push_back(InstructionSet::x86_64_v3);
  if (best_instruction_set() == InstructionSet::x86_64_v4) sets.push_back(InstructionSet::x86_64_v4);
  return sets;
}

const char* set_name(InstructionSet set) {
  switch (set) {
    case InstructionSet::x86_64:
      return "x86-64";
    case InstructionSet::x86_64_v3:
      return "x86-64-v3";
    case InstructionSet::x86_64_v4:
      return "x86-64-v4";
  }
  return "?";
}

// Weights as trained ones look: normal around `mean`, rounded to the type.
std::vector<std::uint16_t> normal(const std::string& dtype, std::size_t count, double mean, double spread,
                                  std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> value(mean, spread);
  std::vector<std::uint16_t> bits(count);
  for (auto& b : bits) b = dtype == "BF16" ? bf16_bits(static_cast<float>(value(random))) : f16_bits(value(random));
  return bits;
}

// `base` values with `planted` patterns put at spread-out places.
std::vector<std::uint16_t> with_planted(std::vector<std::uint16_t> bits, const std::vector<std::uint16_t>& planted) {
  for (std::size_t i = 0; i < planted.size() && !bits.empty(); ++i) bits[(i * 7919 + 13) % bits.size()] = planted[i];
  return bits;
}

std::vector<std::uint16_t> repeated(std::vector<std::uint16_t> pattern, std::size_t count) {
  std::vector<std::uint16_t> bits(count);
  for (std::size_t i = 0; i < count; ++i) bits[i] = pattern[i % pattern.size()];
  return bits;
}

// The smallest magnitude pattern of BF16 above 1e30, found the slow way.
std::uint16_t first_bf16_above_1e30() {
  std::uint16_t bits = 0;
  while (static_cast<double>(std::bit_cast<float>(std::uint32_t{bits} << 16)) <= 1e30) ++bits;
  return bits;
}

std::vector<HalfCase> cases() {
  std::vector<HalfCase> all;
  for (const std::string dtype : {"BF16", "F16"}) {
    const bool bf16 = dtype == "BF16";
    // Sizes around the vector of 32 elements and the block of 2048: tails
    // of every kind, a single element, none.
    for (const std::size_t size : {0u, 1u, 2u, 31u, 32u, 33u, 63u, 64u, 65u, 2047u, 2048u, 2049u, 4113u, 100003u}) {
      all.push_back({"normal, " + std::to_string(size) + " elements", dtype,
                     [=] { return normal(dtype, size, 0.001, 0.02, size); }});
    }
    all.push_back({"one negative element", dtype,
                   [=] { return std::vector<std::uint16_t>{bf16 ? bf16_bits(-3) : f16_bits(-3)}; }});
    all.push_back({"all negative", dtype, [=] {
                     auto bits = normal(dtype, 3001, 0, 1, 5);
                     for (auto& b : bits) b |= 0x8000;
                     return bits;
                   }});
    // Subnormals, alone and among normal values.
    all.push_back({"subnormals only", dtype, [=] {
                     std::vector<std::uint16_t> bits;
                     for (std::uint16_t m = 1; m < (bf16 ? 0x80 : 0x400); ++m) {
                       bits.push_back(m);
                       bits.push_back(static_cast<std::uint16_t>(m | 0x8000));
                     }
                     return bits;
                   }});
    all.push_back({"subnormals among normal values", dtype, [=] {
                     return with_planted(normal(dtype, 5000, 0, 0.5, 6), {0x0001, 0x8001, 0x0040, 0x8033, 0x007f});
                   }});
    // Zeros of both signs, NaN with payloads and either sign, infinities.
    all.push_back({"signed zeros", dtype, [=] {
                     return with_planted(normal(dtype, 2500, 0.5, 1, 7), {0x0000, 0x8000, 0x8000});
                   }});
    all.push_back({"zeros only", dtype, [=] { return repeated({0x0000, 0x8000}, 77); }});
    all.push_back({"NaN payloads", dtype, [=] {
                     return with_planted(normal(dtype, 4100, 0, 1, 8),
                                         bf16 ? std::vector<std::uint16_t>{0x7fc0, 0xffc1, 0x7f81, 0xffff}
                                              : std::vector<std::uint16_t>{0x7e00, 0xfc01, 0x7c01, 0xffff});
                   }});
    all.push_back(
        {"infinities", dtype, [=] {
           const std::uint16_t inf = bf16 ? 0x7f80 : 0x7c00;
           return with_planted(normal(dtype, 3000, 0, 1, 9), {inf, static_cast<std::uint16_t>(inf | 0x8000), inf});
         }});
    all.push_back({"only specials", dtype, [=] {
                     return bf16 ? repeated({0x7f80, 0xff80, 0x7fc0, 0x0000}, 40)
                                 : repeated({0x7c00, 0xfc00, 0x7e00, 0x8000}, 40);
                   }});
    // The largest finite values of either sign: huge for BF16 (above 1e30),
    // not for F16 (65504).
    all.push_back(
        {"largest finite values", dtype, [=] {
           const std::uint16_t largest = bf16 ? 0x7f7f : 0x7bff;
           return with_planted(normal(dtype, 2100, 0, 1, 10), {largest, static_cast<std::uint16_t>(largest | 0x8000)});
         }});
    all.push_back({"largest finite values only", dtype,
                   [=] { return repeated({bf16 ? std::uint16_t{0x7f7f} : std::uint16_t{0x7bff}}, 50); }});
    // A block whose mean is far from zero against its spread: x^2 - mean^2
    // cancels, so the sums are taken about an element.
    all.push_back({"mean large against the spread", dtype, [=] {
                     return bf16 ? repeated({bf16_bits(256), bf16_bits(258)}, 6001)
                                 : repeated({f16_bits(1024), f16_bits(1025)}, 6001);
                   }});
    all.push_back({"all equal", dtype, [=] { return repeated({bf16 ? bf16_bits(0.375f) : f16_bits(0.375)}, 4099); }});
    all.push_back({"layer norm weights", dtype, [=] { return normal(dtype, 3000, 1.0, 0.01, 11); }});
    // Many more values than a float's 24 bits can count (2^25 of them:
    // ExactFiguresOfSimpleValues); here as many as the reference reads quickly.
    all.push_back(
        {"2^17 + 3 elements of 1 and 3", dtype, [=] {
           return repeated({bf16 ? bf16_bits(1) : f16_bits(1), bf16 ? bf16_bits(3) : f16_bits(3)}, (1u << 17) + 3);
         }});
  }
  // BF16 alone reaches 1e30: the patterns on either side of the threshold.
  all.push_back({"straddling 1e30", "BF16", [] {
                   const std::uint16_t above = first_bf16_above_1e30();
                   const std::uint16_t below = static_cast<std::uint16_t>(above - 1);
                   return with_planted(
                       normal("BF16", 2100, 0, 1, 12),
                       {below, above, static_cast<std::uint16_t>(below | 0x8000),
                        static_cast<std::uint16_t>(above | 0x8000), static_cast<std::uint16_t>(above + 1)});
                 }});
  all.push_back({"just below 1e30 only", "BF16", [] {
                   const auto below = static_cast<std::uint16_t>(first_bf16_above_1e30() - 1);
                   return repeated({below, static_cast<std::uint16_t>(below | 0x8000)}, 70);
                 }});
  // Values over 60 binades in one block: their sum is no longer exact in
  // double, only close.
  all.push_back({"values over 60 binades", "BF16", [] {
                   std::vector<std::uint16_t> bits;
                   for (int e = -30; e <= 30; ++e) {
                     bits.push_back(bf16_bits(std::ldexp(1.5f, e)));
                     bits.push_back(bf16_bits(-std::ldexp(1.25f, e)));
                   }
                   return repeated(bits, 5000);
                 }});
  return all;
}

class HalfFloats : public testing::TestWithParam<HalfCase> {};

TEST_P(HalfFloats, MatchTheReferenceOnEveryInstructionSet) {
  const HalfCase& c = GetParam();
  const std::vector<std::uint16_t> bits = c.make();
  const std::vector<std::uint64_t> elements(bits.begin(), bits.end());
  const TensorStatistics expected = reference_statistics(c.dtype, elements);
  const ElementType type = c.dtype == "BF16" ? ElementType::BF16 : ElementType::F16;
  std::vector<std::uint8_t> bytes(bits.size() * 2);
  if (!bits.empty()) std::memcpy(bytes.data(), bits.data(), bytes.size());
  for (const InstructionSet set : runnable_sets()) {
    // Also from an odd address: the loops make no assumption of alignment.
    std::vector<std::uint8_t> shifted(bytes.size() + 1);
    if (!bytes.empty()) std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    for (const std::uint8_t* data :
         {static_cast<const std::uint8_t*>(bytes.data()), static_cast<const std::uint8_t*>(shifted.data() + 1)}) {
      const std::string what = std::string(set_name(set)) + (data == bytes.data() ? "" : ", unaligned");
      const TensorStatistics actual = tensor_statistics(summarize_elements(type, data, bits.size(), set));
      expect_same_counts(actual, expected, what);
      expect_moments_near(actual, expected, 1e-12, what);
      // The deviation to 1e-12 of itself, not only of the spread.
      if (expected.std && *expected.std > 0) {
        EXPECT_NEAR(*actual.std, *expected.std, 1e-12 * *expected.std) << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, HalfFloats, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<HalfCase>& info) {
                           std::string name = info.param.dtype + "_" + info.param.label;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + "_" + std::to_string(info.index);
                         });

// F16's edge values one at a time at every position of a 32-element vector:
// at the start, the middle and the end of a block of 8192 elements and in
// the next block, whose last vector is a tail. Subnormals and the largest
// finite values keep a block plain (they reach its widening); zeros, NaN and
// infinities send it to the full classification.
TEST(HalfFloats, F16EdgeValuesAtEveryPosition) {
  const std::vector<std::pair<std::string, std::uint16_t>> edges = {
      {"smallest subnormal", 0x0001},  {"negative smallest subnormal", 0x8001},
      {"largest subnormal", 0x03ff},   {"negative largest subnormal", 0x83ff},
      {"smallest normal", 0x0400},     {"largest finite, 65504", 0x7bff},
      {"negative largest finite", 0xfbff}, {"zero", 0x0000},
      {"negative zero", 0x8000},       {"infinity", 0x7c00},
      {"negative infinity", 0xfc00},   {"quiet NaN", 0x7e00},
      {"NaN with a payload", 0x7c01},  {"negative NaN, all ones", 0xffff},
  };
  constexpr std::size_t kBlock = 8192;
  constexpr std::size_t kCount = kBlock + 45;  // a whole vector and a tail of 13 after the block
  std::vector<std::size_t> positions;
  for (const std::size_t start : {std::size_t{0}, kBlock / 2, kBlock - 32}) {
    for (std::size_t i = 0; i < 32; ++i) positions.push_back(start + i);
  }
  for (std::size_t i = kBlock; i < kCount; ++i) positions.push_back(i);
  const std::vector<std::uint16_t> base = normal("F16", kCount, 0.001, 0.02, 13);
  std::vector<std::uint8_t> bytes(kCount * 2);
  for (const auto& [label, edge] : edges) {
    for (const std::size_t position : positions) {
      std::vector<std::uint16_t> bits = base;
      bits[position] = edge;
      std::memcpy(bytes.data(), bits.data(), bytes.size());
      const TensorStatistics expected = reference_statistics("F16", {bits.begin(), bits.end()});
      for (const InstructionSet set : runnable_sets()) {
        const std::string what = label + " at " + std::to_string(position) + ", " + set_name(set);
        const TensorStatistics actual =
            tensor_statistics(summarize_elements(ElementType::F16, bytes.data(), kCount, set));
        expect_same_counts(actual, expected, what);
        expect_moments_near(actual, expected, 1e-12, what);
      }
    }
  }
}

// Figures that double holds exactly, or to its last bit, among them sums of
// 2^25 values, past which a float accumulator stops growing.
TEST(HalfFloats, ExactFiguresOfSimpleValues) {
  // 1 and 3 alternating, 2^25 + 3 of them (one more 1 than 3).
  const std::vector<std::uint16_t> alternating = repeated({bf16_bits(1), bf16_bits(3)}, (1u << 25) + 3);
  const long double n = alternating.size();
  const long double ones = std::ceil(n / 2), threes = std::floor(n / 2);
  const long double mean = (ones + 3 * threes) / n;
  const long double deviation = std::sqrt((ones * (1 - mean) * (1 - mean) + threes * (3 - mean) * (3 - mean)) / n);
  const std::vector<std::uint16_t> equal = repeated({f16_bits(-0.375)}, 3001);
  for (const InstructionSet set : runnable_sets()) {
    const TensorStatistics s = tensor_statistics(summarize_elements(
        ElementType::BF16, reinterpret_cast<const std::uint8_t*>(alternating.data()), alternating.size(), set));
    EXPECT_EQ(*s.min, 1.0) << set_name(set);
    EXPECT_EQ(*s.max, 3.0) << set_name(set);
    EXPECT_NEAR(*s.mean, static_cast<double>(mean), 1e-15) << set_name(set);
    EXPECT_NEAR(*s.std, static_cast<double>(deviation), 1e-15) << set_name(set);
    const TensorStatistics e = tensor_statistics(
        summarize_elements(ElementType::F16, reinterpret_cast<const std::uint8_t*>(equal.data()), equal.size(), set));
    EXPECT_EQ(*e.mean, -0.375) << set_name(set);
    EXPECT_EQ(*e.std, 0.0) << set_name(set);
  }
}

}  // namespace
}  // namespace tolva::test
