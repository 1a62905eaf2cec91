#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva {

// The four published layouts of config.json, told apart by its "model_type".
enum class Architecture : std::uint8_t {
  siglip,          // "siglip": vision_config and text_config
  siglip_vision,   // "siglip_vision_model": a vision tower saved alone
  siglip2,         // "siglip2": variable-resolution vision tower and text_config
  siglip2_vision,  // "siglip2_vision_model"
};

// "siglip", "siglip-vision", "siglip2", "siglip2-vision".
std::string_view architecture_name(Architecture architecture);

// The reference default of a SigLIP2 vision tower's "num_patches".
inline constexpr std::uint64_t kDefaultNumPatches = 256;

// The vision tower's geometry with every key the configuration left out
// filled with the reference default.
struct VisionTowerConfig {
  std::uint64_t hidden_size = 768;
  std::uint64_t intermediate_size = 3072;
  std::uint64_t num_hidden_layers = 12;
  std::uint64_t num_attention_heads = 12;
  std::uint64_t num_channels = 3;
  std::optional<std::uint64_t> image_size = 224;  // SigLIP only
  std::uint64_t patch_size = 16;
  std::optional<std::uint64_t> num_patches;       // SigLIP2 only (default 256)
  double layer_norm_eps = 1e-6;
  bool use_head = true;                           // "vision_use_head"
};

struct TextTowerConfig {
  std::uint64_t vocab_size = 32000;
  std::uint64_t hidden_size = 768;
  std::uint64_t intermediate_size = 3072;
  std::uint64_t num_hidden_layers = 12;
  std::uint64_t num_attention_heads = 12;
  std::uint64_t max_position_embeddings = 64;
  std::uint64_t projection_size = 768;  // defaults to hidden_size
};

struct ModelConfig {
  Architecture architecture = Architecture::siglip;
  VisionTowerConfig vision;
  std::optional<TextTowerConfig> text;  // full models only
};

}  // namespace tolva
