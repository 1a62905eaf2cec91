#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva {

// The vision encoder's geometry, the same seven sizes that config.json's
// vision_config carries (layer_norm_eps aside, which shapes never depend on).
struct Geometry {
  std::uint64_t hidden_size = 0;
  std::uint64_t image_size = 0;
  std::uint64_t intermediate_size = 0;
  std::uint64_t num_attention_heads = 0;
  std::uint64_t num_channels = 0;
  std::uint64_t num_hidden_layers = 0;
  std::uint64_t patch_size = 0;

  // SigLIP base, patch 16, 224 pixels.
  static constexpr Geometry base() { return {768, 224, 3072, 12, 3, 12, 16}; }
  // SigLIP so400m, patch 14, 384 pixels.
  static constexpr Geometry so400m() { return {1152, 384, 4304, 16, 3, 27, 14}; }
  // Small enough that a complete F32 checkpoint is a few tens of kilobytes.
  static constexpr Geometry tiny() { return {16, 32, 32, 4, 3, 2, 8}; }

  friend constexpr bool operator==(const Geometry&, const Geometry&) = default;
};

// "tiny", "base" or "so400m"; nothing for any other name.
constexpr std::optional<Geometry> geometry_preset(std::string_view name) {
  if (name == "tiny") return Geometry::tiny();
  if (name == "base") return Geometry::base();
  if (name == "so400m") return Geometry::so400m();
  return std::nullopt;
}

// The text tower's own sizes; its width, depth and MLP follow the vision
// geometry.
struct TextGeometry {
  std::uint64_t vocab_size = 32000;
  std::uint64_t max_position_embeddings = 64;

  friend constexpr bool operator==(const TextGeometry&, const TextGeometry&) = default;
};

}  // namespace tolva
