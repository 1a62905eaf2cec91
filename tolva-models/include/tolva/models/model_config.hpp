#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// The libraries whose file layouts a SigLIP checkpoint is published in.
enum class CheckpointLayout : std::uint8_t {
  transformers,  // config.json with "model_type", model.safetensors (or shards), "vision_model.…", "text_model.…"
  open_clip,     // open_clip_config.json, open_clip_model.safetensors: "visual.trunk.…", "text.…"
  timm,          // config.json with "architecture", model.safetensors of the vision tower, names unprefixed
};

// "transformers", "open_clip", "timm".
std::string_view layout_name(CheckpointLayout layout);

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
  bool use_head = true;                           // "vision_use_head"; timm: attention pooling ("map")
  std::uint64_t num_classes = 0;                  // timm: rows of a classifier head, 0 for none
};

// How open_clip's text tower projects its output.
enum class TextProjectionForm : std::uint8_t {
  linear,  // a Linear with bias, [projection, hidden] (SigLIP's proj_bias; transformers' head)
  bare,    // a matrix without bias, [hidden, projection]
  none,    // no projection (proj_type "none")
};

struct TextTowerConfig {
  std::uint64_t vocab_size = 32000;
  std::uint64_t hidden_size = 768;
  std::uint64_t intermediate_size = 3072;
  std::uint64_t num_hidden_layers = 12;
  std::uint64_t num_attention_heads = 12;
  std::uint64_t max_position_embeddings = 64;
  std::uint64_t projection_size = 768;  // defaults to hidden_size
  TextProjectionForm projection = TextProjectionForm::linear;
};

struct ModelConfig {
  CheckpointLayout layout = CheckpointLayout::transformers;
  // timm and open_clip: the timm architecture of the vision tower, as named.
  std::optional<std::string> trunk_architecture;
  Architecture architecture = Architecture::siglip;
  VisionTowerConfig vision;
  std::optional<TextTowerConfig> text;  // full models only
  bool logit_bias = true;               // open_clip: only with init_logit_bias
};

}  // namespace tolva
