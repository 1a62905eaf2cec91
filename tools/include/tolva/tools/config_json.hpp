#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tolva/tools/config_layout.hpp"
#include "tolva/tools/geometry.hpp"

namespace tolva {

// What config.json holds. Keys are named as "vision_config.KEY" and
// "text_config.KEY" (for the vision-only layouts "vision_config.KEY" is the
// top-level key), the objects as "vision_config" and "text_config", the
// top-level "model_type" as "model_type".
struct ConfigOptions {
  // All vision keys, or without num_channels and layer_norm_eps.
  bool all_vision_keys = true;
  TextGeometry text{};
  ConfigLayout layout = ConfigLayout::siglip;
  // Keys (or whole objects) to leave out, so that a reader takes its defaults.
  std::vector<std::string> omit_keys{};
  // Keys written only on request: "vision_config.model_type" (siglip),
  // "vision_config.vision_use_head", "text_config.projection_size".
  std::vector<std::string> add_keys{};
  // A CLIP configuration: model_type clip / clip_vision_model, CLIPModel,
  // nested clip_vision_model / clip_text_model and "projection_dim"; keys
  // may be left out whatever their value.
  bool clip = false;
};

// A pretty-printed config.json of the layout, keys in name order, ending
// with a line feed. SigLIP: "architectures", "initializer_factor",
// "model_type", "text_config" and "vision_config"; the vision-only layouts
// carry the vision keys at the top level. SigLIP2 writes "num_patches" where
// SigLIP writes "image_size". "vision_use_head" is written when the head is
// off, "projection_size" when the text geometry sets it.
std::string config_json(const Geometry& geometry, const ConfigOptions& options = {});

// Refuses key names that config_json does not know, and leaving out a key
// whose value differs from the reference default a reader would take
// instead (the tensors would then not match the configuration).
std::expected<void, std::string> check_config_keys(const Geometry& geometry,
                                                   const ConfigOptions& options = {});

}  // namespace tolva
