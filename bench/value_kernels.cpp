// tolva_bench_value_kernels [BYTES [RUNS]]
//
// The element loops of the value scan on their own, in the cache: for each
// float type and each instruction set the machine runs, the fastest of RUNS
// (default 300) passes over BYTES (default 256 KiB, second-level cache) of
// values like trained weights (normal, mean 0, deviation 0.02), in time-stamp
// counter cycles per 64 bytes. The fastest pass is the one that nothing else
// interrupted, so the figure hardly moves with the machine's load, unlike a
// scan of a file. A 64-bit word sum (what the floor does) is measured the
// same way for scale.
#include <x86intrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "element_summaries.hpp"

namespace {

using tolva::ElementType;
using tolva::InstructionSet;

[[gnu::noinline]] std::uint64_t sum_words(const std::uint8_t* data, std::uint64_t bytes) {
  std::uint64_t sum = 0;
  for (std::uint64_t i = 0; i + 8 <= bytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof(word));
    sum += word;
  }
  return sum;
}

template <class Pass>
double fastest_cycles_per_64_bytes(std::uint64_t bytes, int runs, Pass pass) {
  std::uint64_t fastest = UINT64_MAX;
  for (int run = 0; run < runs; ++run) {
    const std::uint64_t start = __rdtsc();
    pass();
    fastest = std::min<std::uint64_t>(fastest, __rdtsc() - start);
  }
  return static_cast<double>(fastest) * 64 / static_cast<double>(bytes);
}

const char* set_name(InstructionSet set) {
  switch (set) {
    case InstructionSet::x86_64: return "x86-64";
    case InstructionSet::x86_64_v3: return "x86-64-v3";
    case InstructionSet::x86_64_v4: return "x86-64-v4";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t bytes = argc > 1 ? std::strtoull(argv[1], nullptr, 0) & ~std::uint64_t{63} : 256u << 10;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 300;
  if (bytes == 0 || runs <= 0) {
    std::fprintf(stderr, "usage: tolva_bench_value_kernels [BYTES [RUNS]]\n");
    return 2;
  }

  std::mt19937_64 random(1);
  std::normal_distribution<double> weight(0, 0.02);
  std::vector<std::uint8_t> f32(bytes), bf16(bytes), f16(bytes);
  for (std::uint64_t i = 0; i < bytes / 4; ++i) {
    const auto value = static_cast<float>(weight(random));
    std::memcpy(&f32[4 * i], &value, 4);
  }
  for (std::uint64_t i = 0; i < bytes / 2; ++i) {
    const auto b = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(static_cast<float>(weight(random))) >> 16);
    const auto h = std::bit_cast<std::uint16_t>(static_cast<_Float16>(weight(random)));
    std::memcpy(&bf16[2 * i], &b, 2);
    std::memcpy(&f16[2 * i], &h, 2);
  }

  std::vector<InstructionSet> sets{InstructionSet::x86_64};
  if (tolva::best_instruction_set() != InstructionSet::x86_64) sets.push_back(InstructionSet::x86_64_v3);
  if (tolva::best_instruction_set() == InstructionSet::x86_64_v4) sets.push_back(InstructionSet::x86_64_v4);

  volatile double sink = 0;
  std::printf("%llu bytes, fastest of %d passes, time-stamp counter cycles per 64 bytes\n",
              static_cast<unsigned long long>(bytes), runs);
  std::printf("64-bit word sum: %.2f\n", fastest_cycles_per_64_bytes(bytes, runs, [&] {
                sink = sink + static_cast<double>(sum_words(f32.data(), bytes));
              }));
  std::printf("%-10s %6s %6s %6s\n", "set", "F32", "BF16", "F16");
  for (const InstructionSet set : sets) {
    double cycles[3];
    const struct {
      ElementType type;
      const std::vector<std::uint8_t>& data;
      std::uint64_t width;
    } types[] = {{ElementType::F32, f32, 4}, {ElementType::BF16, bf16, 2}, {ElementType::F16, f16, 2}};
    for (int t = 0; t < 3; ++t) {
      cycles[t] = fastest_cycles_per_64_bytes(bytes, runs, [&] {
        const auto summary = tolva::summarize_elements(types[t].type, types[t].data.data(), bytes / types[t].width, set);
        sink = sink + summary.mean;
      });
    }
    std::printf("%-10s %6.2f %6.2f %6.2f\n", set_name(set), cycles[0], cycles[1], cycles[2]);
  }
  return 0;
}
