#include "tolva/tools/config_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

TEST(ConfigJson, AllEightVisionKeys) {
  const std::string expected = R"({
  "architectures": [
    "SiglipModel"
  ],
  "initializer_factor": 1.0,
  "model_type": "siglip",
  "text_config": {
    "hidden_size": 1152,
    "intermediate_size": 4304,
    "layer_norm_eps": 1e-06,
    "max_position_embeddings": 64,
    "model_type": "siglip_text_model",
    "num_attention_heads": 16,
    "num_hidden_layers": 27,
    "vocab_size": 32000
  },
  "vision_config": {
    "hidden_size": 1152,
    "image_size": 384,
    "intermediate_size": 4304,
    "layer_norm_eps": 1e-06,
    "num_attention_heads": 16,
    "num_channels": 3,
    "num_hidden_layers": 27,
    "patch_size": 14
  }
}
)";
  EXPECT_EQ(config_json(Geometry::so400m()), expected);
}

TEST(ConfigJson, OnlyTheSixRequiredVisionKeys) {
  Geometry g = Geometry::tiny();
  g.hidden_size = 18446744073709551615u;  // written as it is, however large
  const std::string expected = R"({
  "architectures": [
    "SiglipModel"
  ],
  "initializer_factor": 1.0,
  "model_type": "siglip",
  "text_config": {
    "hidden_size": 18446744073709551615,
    "intermediate_size": 32,
    "layer_norm_eps": 1e-06,
    "max_position_embeddings": 16,
    "model_type": "siglip_text_model",
    "num_attention_heads": 4,
    "num_hidden_layers": 2,
    "vocab_size": 64
  },
  "vision_config": {
    "hidden_size": 18446744073709551615,
    "image_size": 32,
    "intermediate_size": 32,
    "num_attention_heads": 4,
    "num_hidden_layers": 2,
    "patch_size": 8
  }
}
)";
  EXPECT_EQ(config_json(g, ConfigOptions{.all_vision_keys = false, .text = {64, 16}}), expected);
}

}  // namespace
}  // namespace tolva
