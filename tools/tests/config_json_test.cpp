/*
 * Checks config_json, which renders a Geometry and ConfigOptions into config.json text, and
 * check_config_keys, which vets the lists of keys to omit and add. Most tests compare the whole
 * output byte for byte, so the expected strings fix the format: two-space indentation, keys in
 * alphabetical order within each object, and a closing newline. The layout option decides several
 * things: whether the towers sit in nested text_config and vision_config objects or the vision
 * keys sit at the top level, which model_type and architecture names appear, and whether
 * image_size or num_patches is written.
 */
#include "tolva/tools/config_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "published_config.hpp"

namespace tolva {
namespace {

// With default options all eight vision keys are written. The text tower takes so400m's width,
// depth, heads and MLP size (1152, 27, 16, 4304), with 32000 tokens and 64 positions.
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
  // The comparison is exact, so it also checks the trailing newline after the closing brace.
  EXPECT_EQ(config_json(Geometry::so400m()), expected);
}

TEST(ConfigJson, OnlyTheSixRequiredVisionKeys) {
  Geometry g = Geometry::tiny();
  // The largest std::uint64_t, 2^64 - 1, comes out with all twenty digits in both towers, so the
  // integer reaches the text without any rounding.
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
  // all_vision_keys = false drops layer_norm_eps and num_channels from vision_config only, while
  // text_config keeps its layer_norm_eps. The braced {64, 16} sets vocab_size 64 and
  // max_position_embeddings 16, following TextGeometry's field order.
  EXPECT_EQ(config_json(g, ConfigOptions{.all_vision_keys = false, .text = {64, 16}}), expected);
}

}  // namespace
}  // namespace tolva

namespace tolva {
namespace {

// The siglip_vision_model layout has no text tower and no initializer_factor. The vision keys move
// to the top level next to model_type, and use_head = false is written as vision_use_head: false.
TEST(ConfigJson, VisionTowerAloneHasItsKeysAtTheTopLevel) {
  Geometry g = Geometry::tiny();
  g.use_head = false;
  const std::string expected = R"({
  "architectures": [
    "SiglipVisionModel"
  ],
  "hidden_size": 16,
  "image_size": 32,
  "intermediate_size": 32,
  "layer_norm_eps": 1e-06,
  "model_type": "siglip_vision_model",
  "num_attention_heads": 4,
  "num_channels": 3,
  "num_hidden_layers": 2,
  "patch_size": 8,
  "vision_use_head": false
}
)";
  EXPECT_EQ(config_json(g, {.layout = ConfigLayout::siglip_vision_model}), expected);
}

// The siglip2 layout uses siglip2 model types and repeats model_type inside both nested objects.
// It writes num_patches in place of image_size and also writes the text projection_size.
TEST(ConfigJson, Siglip2WritesNumPatchesAndNestedModelTypes) {
  Geometry g = Geometry::tiny();
  // 16 is also what tiny's image and patch sizes give: (32 / 8)^2 = 16.
  g.num_patches = 16;
  const TextGeometry text{.vocab_size = 100,
                          .max_position_embeddings = 8,
                          .hidden_size = 24,
                          .intermediate_size = 40,
                          .num_hidden_layers = 1,
                          .num_attention_heads = 3,
                          .projection_size = 12};
  const std::string expected = R"({
  "architectures": [
    "Siglip2Model"
  ],
  "initializer_factor": 1.0,
  "model_type": "siglip2",
  "text_config": {
    "hidden_size": 24,
    "intermediate_size": 40,
    "layer_norm_eps": 1e-06,
    "max_position_embeddings": 8,
    "model_type": "siglip2_text_model",
    "num_attention_heads": 3,
    "num_hidden_layers": 1,
    "projection_size": 12,
    "vocab_size": 100
  },
  "vision_config": {
    "hidden_size": 16,
    "intermediate_size": 32,
    "layer_norm_eps": 1e-06,
    "model_type": "siglip2_vision_model",
    "num_attention_heads": 4,
    "num_channels": 3,
    "num_hidden_layers": 2,
    "num_patches": 16,
    "patch_size": 8
  }
}
)";
  EXPECT_EQ(config_json(g, {.text = text, .layout = ConfigLayout::siglip2}), expected);

  // Without num_patches the sequence follows the image and patch sizes.
  g.num_patches.reset();
  // With num_patches unset, the writer derives it. Image 40 over patch 8 is 5 a side, so 5^2 = 25,
  // and image_size itself is still not written in a siglip2 layout.
  g.image_size = 40;
  const std::string standalone =
      config_json(g, {.layout = ConfigLayout::siglip2_vision_model});
  // The leading newline and two spaces pin the key to the top level of the standalone layout
  // rather than to a nested object.
  EXPECT_NE(standalone.find("\n  \"model_type\": \"siglip2_vision_model\",\n"), std::string::npos);
  EXPECT_NE(standalone.find("\n  \"num_patches\": 25,\n"), std::string::npos);
  EXPECT_NE(standalone.find("\"Siglip2VisionModel\""), std::string::npos);
  EXPECT_EQ(standalone.find("image_size"), std::string::npos);
}

TEST(ConfigJson, KeysLeftOutAndAdded) {
  // The published base configuration: only the patch size, the rest defaults.
  const ConfigOptions published{.omit_keys = {"vision_config.hidden_size",
                                              "vision_config.image_size",
                                              "vision_config.intermediate_size",
                                              "vision_config.layer_norm_eps",
                                              "vision_config.num_attention_heads",
                                              "vision_config.num_channels",
                                              "vision_config.num_hidden_layers",
                                              "text_config.hidden_size",
                                              "text_config.intermediate_size",
                                              "text_config.layer_norm_eps",
                                              "text_config.max_position_embeddings",
                                              "text_config.num_attention_heads",
                                              "text_config.num_hidden_layers",
                                              "text_config.vocab_size"},
                                .add_keys = {"vision_config.model_type"}};
  const std::string expected(test::published_base_config);
  // Omitting every geometry key of base and adding vision_config.model_type reproduces the
  // published text exactly. check_config_keys accepts this because base's values equal the
  // defaults that the missing keys imply.
  EXPECT_EQ(config_json(Geometry::base(), published), expected);
  EXPECT_TRUE(check_config_keys(Geometry::base(), published).has_value());

  // Whole objects and the top-level model_type can be omitted too, which leaves just architectures
  // and initializer_factor.
  const ConfigOptions bare{.omit_keys = {"model_type", "vision_config", "text_config"}};
  EXPECT_EQ(config_json(Geometry::base(), bare), R"({
  "architectures": [
    "SiglipModel"
  ],
  "initializer_factor": 1.0
}
)");
  EXPECT_TRUE(check_config_keys(Geometry::base(), bare).has_value());

  // add_keys forces out keys that are normally dropped: tiny's vision_use_head (true) and a
  // projection_size of 16, which is tiny's width.
  const ConfigOptions explicit_defaults{
      .add_keys = {"vision_config.vision_use_head", "text_config.projection_size"}};
  const std::string written = config_json(Geometry::tiny(), explicit_defaults);
  EXPECT_NE(written.find("\"vision_use_head\": true"), std::string::npos);
  EXPECT_NE(written.find("\"projection_size\": 16"), std::string::npos);
}

TEST(CheckConfigKeys, RefusesUnknownKeysAndDefaultsThatDoNotMatch) {
  Geometry head_off = Geometry::base();
  head_off.use_head = false;
  Geometry patches = Geometry::base();  // (224 / 16)^2 = 196 patches, not the default 256
  struct Case {
    const char* what;
    Geometry geometry;
    ConfigOptions options;
    std::string error;
  };
  // The first five cases name keys the layout does not have: a misspelling, a text key or whole
  // object in a vision-only layout, image_size under siglip2, or an object given to add_keys. The
  // rest omit keys whose implied default differs from the geometry. Omitting text_config is
  // reported at its first mismatching key, text_config.hidden_size.
  const std::vector<Case> cases = {
      {"misspelt key", Geometry::base(), {.omit_keys = {"vision_config.hiden_size"}},
       R"(no config.json key "vision_config.hiden_size" to leave out of the siglip layout)"},
      {"text key of a vision-only layout", Geometry::base(),
       {.layout = ConfigLayout::siglip_vision_model, .omit_keys = {"text_config.vocab_size"}},
       R"(no config.json key "text_config.vocab_size" to leave out of the siglip_vision_model layout)"},
      {"whole object of a vision-only layout", Geometry::base(),
       {.layout = ConfigLayout::siglip2_vision_model, .omit_keys = {"vision_config"}},
       R"(no config.json key "vision_config" to leave out of the siglip2_vision_model layout)"},
      {"image size of SigLIP2", Geometry::base(),
       {.layout = ConfigLayout::siglip2, .omit_keys = {"vision_config.image_size"}},
       R"(no config.json key "vision_config.image_size" to leave out of the siglip2 layout)"},
      {"object added", Geometry::base(), {.add_keys = {"text_config"}},
       R"(no config.json key "text_config" to add to the siglip layout)"},
      {"tiny width left out", Geometry::tiny(), {.omit_keys = {"vision_config.hidden_size"}},
       "a config.json without vision_config.hidden_size means 768, not 16"},
      {"tiny text tower left out", Geometry::tiny(), {.omit_keys = {"text_config"}},
       "a config.json without text_config.hidden_size means 768, not 16"},
      {"head off left out", head_off, {.omit_keys = {"vision_config.vision_use_head"}},
       "a config.json without vision_config.vision_use_head means true, not false"},
      {"patches left out", patches,
       {.layout = ConfigLayout::siglip2, .omit_keys = {"vision_config.num_patches"}},
       "a config.json without vision_config.num_patches means 256, not 196"},
      {"projection left out", Geometry::base(),
       {.text = {.projection_size = 512}, .omit_keys = {"text_config.projection_size"}},
       "a config.json without text_config.projection_size means 768, not 512"},
  };
  for (const Case& c : cases) {
    const auto checked = check_config_keys(c.geometry, c.options);
    ASSERT_FALSE(checked.has_value()) << c.what;
    EXPECT_EQ(checked.error(), c.error) << c.what;
  }
  // Once the geometry holds the default 256 patches, the same omission is accepted.
  patches.num_patches = 256;
  EXPECT_TRUE(check_config_keys(patches, {.layout = ConfigLayout::siglip2,
                                          .omit_keys = {"vision_config.num_patches"}}));
}

// Each of the four layouts maps to a name and back. Lookups are exact, so a hyphenated or
// upper-case spelling gives std::nullopt.
TEST(ConfigLayout, NamesRoundTrip) {
  for (const auto layout : {ConfigLayout::siglip, ConfigLayout::siglip_vision_model,
                            ConfigLayout::siglip2, ConfigLayout::siglip2_vision_model}) {
    EXPECT_EQ(layout_from_name(layout_name(layout)), layout);
  }
  EXPECT_EQ(layout_from_name("siglip-vision"), std::nullopt);
  EXPECT_EQ(layout_from_name("SIGLIP"), std::nullopt);
}

}  // namespace
}  // namespace tolva
