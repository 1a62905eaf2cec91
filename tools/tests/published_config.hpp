#pragma once

#include <string_view>

namespace tolva::test {

// config.json of SigLIP base, patch 16, 224 pixels, as published: every size
// left to the reference defaults but the patch size.
inline constexpr std::string_view published_base_config = R"({
  "architectures": [
    "SiglipModel"
  ],
  "initializer_factor": 1.0,
  "model_type": "siglip",
  "text_config": {
    "model_type": "siglip_text_model"
  },
  "vision_config": {
    "model_type": "siglip_vision_model",
    "patch_size": 16
  }
}
)";

}  // namespace tolva::test
