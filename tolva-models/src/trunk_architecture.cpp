/*
 * Keeps a fixed table of vision trunk geometries, one row per architecture name, and answers
 * lookups over it. It also has two integer helpers for working out a geometry. Each row gives, in
 * order, the name, patch size, image size, width, depth, head count, mlp ratio, whether it has the
 * attention-pooling head and whether it is NaFlex. Lookups hand out a span and pointers into the
 * static array, so they stay valid for the whole program and need no freeing. mlp_width turns a
 * width and a ratio into a whole inner width, and integer_square_root gives the floor of a square
 * root.
 */
#include "tolva/models/trunk_architecture.hpp"

#include <algorithm>
#include <array>

namespace tolva {
namespace {

// Named flags for the last two columns, so each row reads as its pooling kind and resolution kind
// rather than as two bare booleans.
constexpr bool map = true;
constexpr bool avg = false;
constexpr bool naflex = true;
constexpr bool fixed = false;

// name, P, img, D, depth, heads, mlp_ratio, pool, NaFlex.
constexpr std::array<TrunkArchitecture, 36> kArchitectures = {{
    {"vit_base_patch32_siglip_256", 32, 256, 768, 12, 12, 4.0, map, fixed},
    {"vit_base_patch16_siglip_224", 16, 224, 768, 12, 12, 4.0, map, fixed},
    {"vit_base_patch16_siglip_256", 16, 256, 768, 12, 12, 4.0, map, fixed},
    {"vit_base_patch16_siglip_384", 16, 384, 768, 12, 12, 4.0, map, fixed},
    {"vit_base_patch16_siglip_512", 16, 512, 768, 12, 12, 4.0, map, fixed},
    {"vit_large_patch16_siglip_256", 16, 256, 1024, 24, 16, 4.0, map, fixed},
    {"vit_large_patch16_siglip_384", 16, 384, 1024, 24, 16, 4.0, map, fixed},
    {"vit_large_patch16_siglip_512", 16, 512, 1024, 24, 16, 4.0, map, fixed},
    {"vit_so400m_patch14_siglip_224", 14, 224, 1152, 27, 16, 3.7362, map, fixed},
    {"vit_so400m_patch14_siglip_378", 14, 378, 1152, 27, 16, 3.7362, map, fixed},
    {"vit_so400m_patch14_siglip_384", 14, 384, 1152, 27, 16, 3.7362, map, fixed},
    {"vit_so400m_patch16_siglip_256", 16, 256, 1152, 27, 16, 3.7362, map, fixed},
    {"vit_so400m_patch16_siglip_384", 16, 384, 1152, 27, 16, 3.7362, map, fixed},
    {"vit_so400m_patch16_siglip_512", 16, 512, 1152, 27, 16, 3.7362, map, fixed},
    {"vit_giantopt_patch16_siglip_256", 16, 256, 1536, 40, 16, 4.0, map, fixed},
    {"vit_giantopt_patch16_siglip_384", 16, 384, 1536, 40, 16, 4.0, map, fixed},
    {"vit_base_patch32_siglip_gap_256", 32, 256, 768, 12, 12, 4.0, avg, fixed},
    {"vit_base_patch16_siglip_gap_224", 16, 224, 768, 12, 12, 4.0, avg, fixed},
    {"vit_base_patch16_siglip_gap_256", 16, 256, 768, 12, 12, 4.0, avg, fixed},
    {"vit_base_patch16_siglip_gap_384", 16, 384, 768, 12, 12, 4.0, avg, fixed},
    {"vit_base_patch16_siglip_gap_512", 16, 512, 768, 12, 12, 4.0, avg, fixed},
    {"vit_large_patch16_siglip_gap_256", 16, 256, 1024, 24, 16, 4.0, avg, fixed},
    {"vit_large_patch16_siglip_gap_384", 16, 384, 1024, 24, 16, 4.0, avg, fixed},
    {"vit_large_patch16_siglip_gap_512", 16, 512, 1024, 24, 16, 4.0, avg, fixed},
    {"vit_so400m_patch14_siglip_gap_224", 14, 224, 1152, 27, 16, 3.7362, avg, fixed},
    {"vit_so400m_patch14_siglip_gap_378", 14, 378, 1152, 27, 16, 3.7362, avg, fixed},
    {"vit_so400m_patch14_siglip_gap_384", 14, 384, 1152, 27, 16, 3.7362, avg, fixed},
    {"vit_so400m_patch14_siglip_gap_448", 14, 448, 1152, 27, 16, 3.7362, avg, fixed},
    {"vit_so400m_patch14_siglip_gap_896", 14, 896, 1152, 27, 16, 3.7362, avg, fixed},
    {"vit_so400m_patch16_siglip_gap_256", 16, 256, 1152, 27, 16, 3.7362, avg, fixed},
    {"vit_so400m_patch16_siglip_gap_384", 16, 384, 1152, 27, 16, 3.7362, avg, fixed},
    {"vit_so400m_patch16_siglip_gap_512", 16, 512, 1152, 27, 16, 3.7362, avg, fixed},
    {"vit_giantopt_patch16_siglip_gap_256", 16, 256, 1536, 40, 16, 4.0, avg, fixed},
    {"vit_giantopt_patch16_siglip_gap_384", 16, 384, 1536, 40, 16, 4.0, avg, fixed},
    {"naflexvit_base_patch16_siglip", 16, 384, 768, 12, 12, 4.0, map, naflex},
    {"naflexvit_so400m_patch16_siglip", 16, 384, 1152, 27, 16, 3.7362, map, naflex},
}};

}  // namespace

std::span<const TrunkArchitecture> trunk_architectures() { return kArchitectures; }

const TrunkArchitecture* find_trunk_architecture(std::string_view name) {
  // A linear scan in table order: the first row whose name equals `name` byte for byte wins, with
  // no case folding and no prefix match.
  const auto* found = std::find_if(kArchitectures.begin(), kArchitectures.end(),
                                   [&](const TrunkArchitecture& architecture) { return std::string_view(architecture.name) == name; });
  // Null for an unknown name, otherwise a pointer into the static table itself.
  return found == kArchitectures.end() ? nullptr : found;
}

std::optional<std::uint64_t> mlp_width(std::uint64_t width, double ratio) {
  // The product is formed in double and the cast truncates toward zero, so width 10 at ratio 2.55
  // gives 25.5 and then 25.
  const double product = static_cast<double>(width) * ratio;
  // Negative and NaN products fail the first test, and 2^64 is the first value a uint64_t cannot
  // hold, so only a product that fits is cast.
  if (!(product >= 0) || product >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(product);
}

std::uint64_t integer_square_root(std::uint64_t n) {
  std::uint64_t root = 0;
  // Builds the root one bit at a time from bit 31 down. A 64-bit number has a root of at most 32
  // bits, so `next` stays below 2^32 and `next * next` cannot overflow. For n = 10, bits 4 and
  // above are rejected, bit 2 gives 4 ≤ 10 and bit 1 gives 9 ≤ 10, so the result is 3, the floor.
  for (std::uint64_t bit = std::uint64_t{1} << 31; bit != 0; bit >>= 1) {
    const std::uint64_t next = root | bit;
    if (next * next <= n) root = next;
  }
  return root;
}

}  // namespace tolva
