#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tolva/tools/open_clip_inventory.hpp"
#include "tolva/tools/timm_architecture.hpp"

namespace tolva {

// Which library's files a model directory holds.
enum class CheckpointFormat : std::uint8_t {
  transformers,  // config.json with model_type, model.safetensors (the ConfigLayout)
  open_clip,     // open_clip_config.json, open_clip_model.safetensors (two towers)
  timm,          // config.json with architecture, model.safetensors (image tower alone)
};

std::string_view format_name(CheckpointFormat format);  // "transformers", "open_clip", "timm"
std::optional<CheckpointFormat> format_from_name(std::string_view name);

// The torch pickle files next to, or instead of, the safetensors weights.
enum class PickleFiles : std::uint8_t { none, too, only };

// Settings of the open_clip and timm layouts, whose vision geometry is a
// timm architecture with constructor overrides.
struct LayoutOptions {
  // Default vit_base_patch16_siglip_224; a CLIP checkpoint's vit_base_patch16_clip_224.
  std::optional<std::string> architecture{};
  TimmModelArgs model_args{};
  // timm: classifier rows (default 0; a CLIP tower: its projection width).
  std::optional<std::uint64_t> num_classes{};
  TextProjection text_projection = TextProjection::linear;  // open_clip
  bool nonscalar_logit_scale = false;                        // open_clip: scalars as [1]
  bool legacy_timm_config = false;  // timm: pretrained fields at the top level
  // open_clip: vision_cfg.image_size to write instead of the trunk's (the
  // NaFlex configurations name 256; any other disagreement is a fault).
  std::optional<std::uint64_t> config_image_size{};
};

}  // namespace tolva
