#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolva {

// A timm SigLIP or SigLIP2 vision architecture: the geometry its registered name stands for.
struct TrunkArchitecture {
  // Held in the row, not pointed to: a table of pointers in a position-independent
  // program is written over at every start, a fault for each of its pages.
  char name[40];
  std::uint64_t patch_size;
  std::uint64_t image_size;  // NaFlex: the default input size; the position grid does not follow it
  std::uint64_t hidden_size;
  std::uint64_t depth;
  std::uint64_t heads;
  double mlp_ratio;
  bool attention_pool;  // "map"; otherwise average pooling ("avg"), no tensors of its own
  bool naflex;          // NaFlexViT: linear patch embedding, a 16 × 16 position grid
};

// Every SigLIP and SigLIP2 architecture timm registers.
std::span<const TrunkArchitecture> trunk_architectures();

const TrunkArchitecture* find_trunk_architecture(std::string_view name);

// The side of NaFlexViT's position grid (pos_embed_grid_size), whatever the image size.
inline constexpr std::uint64_t kNaflexPositionGrid = 16;

// Python's int(width * ratio): an MLP's hidden width (1152 × 3.7362 → 4304);
// nothing when it does not fit 64 bits or the ratio is not a number.
std::optional<std::uint64_t> mlp_width(std::uint64_t width, double ratio);

// The side of the largest square of at most n cells: a square position
// table's grid (729 positions: 27).
std::uint64_t integer_square_root(std::uint64_t n);

}  // namespace tolva
