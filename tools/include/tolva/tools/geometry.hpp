#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva {

// The vision encoder's geometry: the sizes that config.json's vision_config
// carries (layer_norm_eps aside, which shapes never depend on).
struct Geometry {
  std::uint64_t hidden_size = 0;
  std::uint64_t image_size = 0;
  std::uint64_t intermediate_size = 0;
  std::uint64_t num_attention_heads = 0;
  std::uint64_t num_channels = 0;
  std::uint64_t num_hidden_layers = 0;
  std::uint64_t patch_size = 0;
  // The sequence length of a SigLIP2 tower ("num_patches"); when absent,
  // (image_size / patch_size)^2, so that one geometry serves both generations.
  std::optional<std::uint64_t> num_patches{};
  // "vision_use_head": the attention-pooling head and its tensors.
  bool use_head = true;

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

// The text tower's own sizes. A size left empty follows the vision geometry
// (hidden, intermediate, layers, heads); an empty projection_size is the
// text hidden size and is then left out of config.json.
struct TextGeometry {
  std::uint64_t vocab_size = 32000;
  std::uint64_t max_position_embeddings = 64;
  std::optional<std::uint64_t> hidden_size{};
  std::optional<std::uint64_t> intermediate_size{};
  std::optional<std::uint64_t> num_hidden_layers{};
  std::optional<std::uint64_t> num_attention_heads{};
  std::optional<std::uint64_t> projection_size{};

  friend constexpr bool operator==(const TextGeometry&, const TextGeometry&) = default;
};

// Every size of a text tower, resolved.
struct TextSizes {
  std::uint64_t vocab_size = 0;
  std::uint64_t hidden_size = 0;
  std::uint64_t intermediate_size = 0;
  std::uint64_t num_hidden_layers = 0;
  std::uint64_t num_attention_heads = 0;
  std::uint64_t max_position_embeddings = 0;
  std::uint64_t projection_size = 0;

  friend constexpr bool operator==(const TextSizes&, const TextSizes&) = default;
};

constexpr TextSizes text_sizes(const Geometry& vision, const TextGeometry& text) {
  TextSizes sizes;
  sizes.vocab_size = text.vocab_size;
  sizes.hidden_size = text.hidden_size.value_or(vision.hidden_size);
  sizes.intermediate_size = text.intermediate_size.value_or(vision.intermediate_size);
  sizes.num_hidden_layers = text.num_hidden_layers.value_or(vision.num_hidden_layers);
  sizes.num_attention_heads = text.num_attention_heads.value_or(vision.num_attention_heads);
  sizes.max_position_embeddings = text.max_position_embeddings;
  sizes.projection_size = text.projection_size.value_or(sizes.hidden_size);
  return sizes;
}

}  // namespace tolva
