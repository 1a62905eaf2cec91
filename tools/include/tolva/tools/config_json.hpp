#pragma once

#include <string>

#include "tolva/tools/geometry.hpp"

namespace tolva {

struct ConfigOptions {
  // All eight vision_config keys, or only the six that have no default
  // (num_channels and layer_norm_eps left out).
  bool all_vision_keys = true;
  TextGeometry text{};
};

// A pretty-printed SigLIP config.json: "architectures", "model_type",
// a "text_config" object and the "vision_config" object of the geometry.
// Ends with a line feed.
std::string config_json(const Geometry& geometry, const ConfigOptions& options = {});

}  // namespace tolva
