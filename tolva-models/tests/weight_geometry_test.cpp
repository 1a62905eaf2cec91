// The geometry read from the weights alone, per layout: the writer's tensor
// lists of published geometries (no file is written), read through each
// layout's probe names.
#include "tolva/models/weight_geometry.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva {
namespace {

// Serves shapes from the writer's planned tensor list instead of from a file. The std::map makes
// for_each_name visit names in sorted order, and emplace keeps the first shape when a name
// repeats.
class PlannedShapes final : public WeightShapes {
 public:
  explicit PlannedShapes(const std::vector<PlannedTensor>& tensors) {
    for (const PlannedTensor& tensor : tensors) shapes_.emplace(tensor.name, tensor.shape);
  }
  // Returns a copy of the stored shape, or nullopt when the name is absent.
  std::optional<std::vector<std::uint64_t>> shape(std::string_view name) const override {
    const auto found = shapes_.find(std::string(name));
    if (found == shapes_.end()) return std::nullopt;
    return found->second;
  }
  void for_each_name(const std::function<void(std::string_view)>& visit) const override {
    for (const auto& [name, shape] : shapes_) visit(name);
  }

 private:
  std::map<std::string, std::vector<std::uint64_t>> shapes_;
};

// Every size as "key=value", "key=?" where no tensor shows it.
std::string described(const WeightGeometry& g) {
  std::string text;
  // Each size appends key=value and a space, so the text ends in a space after a text tower and
  // after no-head's predecessors.
  const auto size = [&](std::string_view key, const std::optional<InferredSize>& value) {
    text += std::string(key) + "=" + (value ? std::to_string(value->value) : "?") + " ";
  };
  if (const auto& v = g.vision) {
    size("hidden", v->hidden_size);
    size("mlp", v->intermediate_size);
    size("layers", v->num_hidden_layers);
    size("channels", v->num_channels);
    size("patch", v->patch_size);
    size("positions", v->positions);
    // image_size() is computed rather than stored. In the SigLIP2 and NaFlex cases below it is
    // empty and prints ?.
    text += "image=" + (v->image_size() ? std::to_string(*v->image_size()) : "?") + " ";
    // The patch embedding kind appears in the cases as convolution or linear.
    text += v->patch_embedding ? std::string(patch_embedding_name(*v->patch_embedding)) : "?";
    text += v->pooling_head ? " head" : " no-head";
  } else {
    text += "no vision";
  }
  if (const auto& t = g.text) {
    text += " | ";
    size("vocab", t->vocab_size);
    size("width", t->hidden_size);
    size("mlp", t->intermediate_size);
    size("layers", t->num_hidden_layers);
    size("positions", t->max_position_embeddings);
    size("projection", t->projection_size);
  }
  return text;
}

struct Case {
  const char* name;
  Geometry geometry;
  CheckpointOptions options;
  // Points at one of the static probe tables, which name the tensors each layout is read through.
  const GeometryProbes* probes;
  std::string expected;
};

// For the open_clip and timm cases, the architecture name sets the sizes, not the Geometry passed:
// tiny is given, yet so400m or base values are expected.
std::vector<Case> cases() {
  std::vector<Case> all;
  {
    CheckpointOptions o;
    o.text_tower = true;
    o.text.vocab_size = 32000;
    o.text.max_position_embeddings = 16;
    Geometry g = Geometry::so400m();
    all.push_back({"transformers_so400m_384", g, o, &kTransformersProbes,
                   "hidden=1152 mlp=4304 layers=27 channels=3 patch=14 positions=729 image=378 convolution head | "
                   "vocab=32000 width=1152 mlp=4304 layers=27 positions=16 projection=1152 "});
  }
  {
    CheckpointOptions o;
    o.layout = ConfigLayout::siglip2_vision_model;
    Geometry g = Geometry::base();
    // 576 patches with no image size make the positions 576 and leave the image unknown.
    g.num_patches = 576;
    all.push_back({"transformers_siglip2_naflex_vision", g, o, &kTransformersProbes,
                   "hidden=768 mlp=3072 layers=12 channels=3 patch=16 positions=576 image=? linear head"});
  }
  {
    CheckpointOptions o;
    o.format = CheckpointFormat::open_clip;
    o.layouts.architecture = "vit_so400m_patch14_siglip_384";
    // The text positions come from these options: 64 here, against 16 in the transformers case.
    o.text.max_position_embeddings = 64;
    o.text.vocab_size = 32000;
    all.push_back({"open_clip_so400m_14_384", Geometry::tiny(), o, &kOpenClipProbes,
                   "hidden=1152 mlp=4304 layers=27 channels=3 patch=14 positions=729 image=378 convolution head | "
                   "vocab=32000 width=1152 mlp=4304 layers=27 positions=64 projection=1152 "});
  }
  {
    CheckpointOptions o;
    o.format = CheckpointFormat::timm;
    o.layouts.architecture = "vit_base_patch16_siglip_gap_224";
    all.push_back({"timm_gap", Geometry::tiny(), o, &kTimmProbes,
                   "hidden=768 mlp=3072 layers=12 channels=3 patch=16 positions=196 image=224 convolution no-head"});
  }
  {
    CheckpointOptions o;
    o.format = CheckpointFormat::timm;
    o.layouts.architecture = "naflexvit_so400m_patch16_siglip";
    all.push_back({"timm_naflex", Geometry::tiny(), o, &kTimmNaflexProbes,
                   "hidden=1152 mlp=4304 layers=27 channels=3 patch=16 positions=256 image=? linear head"});
  }
  return all;
}

class WeightGeometryTest : public ::testing::TestWithParam<Case> {};

TEST_P(WeightGeometryTest, EverySizeFromTheShapesAlone) {
  const Case& c = GetParam();
  auto tensors = checkpoint_tensors(c.geometry, c.options);
  ASSERT_TRUE(tensors.has_value()) << tensors.error();
  const PlannedShapes shapes(*tensors);
  EXPECT_EQ(described(infer_weight_geometry(shapes, *c.probes)), c.expected);
  // A wrong hint of the layer count costs a walk, not the answer.
  EXPECT_EQ(described(infer_weight_geometry(shapes, *c.probes, GeometryHints{.vision_layers = 5, .text_layers = 40})),
            c.expected);
}

// Case names become test name suffixes, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Layouts, WeightGeometryTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A tower whose last layers are missing in part still shows its depth, and
// a pooling head without its probe is still a head.
TEST(WeightGeometry, GapsDoNotHideTheDepthNorTheHead) {
  CheckpointOptions o;
  o.layout = ConfigLayout::siglip_vision_model;
  // One tensor is removed from layer 0, one from layer 1, and the head's probe, yet every size
  // stays readable from the tensors that remain.
  o.omit = {"vision_model.encoder.layers.1.layer_norm1.weight", "vision_model.head.probe",
            "vision_model.encoder.layers.0.mlp.fc1.weight"};
  auto tensors = checkpoint_tensors(Geometry::tiny(), o);
  ASSERT_TRUE(tensors.has_value()) << tensors.error();
  const WeightGeometry g = infer_weight_geometry(PlannedShapes(*tensors), kTransformersProbes,
                                                 GeometryHints{.vision_layers = 2});
  EXPECT_EQ(described(g), "hidden=16 mlp=32 layers=2 channels=3 patch=8 positions=16 image=32 convolution head");
  // With the probe gone, the head is recognised by its attention in_proj_bias, which is recorded
  // as the tensor that showed it.
  EXPECT_EQ(g.vision->pooling_head->tensor, "vision_model.head.attention.in_proj_bias");
}

TEST(WeightGeometry, NoTensorOfALayoutIsNoTower) {
  // A tensor outside every probe name yields no vision tower at all, and described then prints
  // only that.
  const PlannedShapes none({{"something.else", "F32", {3}}});
  EXPECT_EQ(described(infer_weight_geometry(none, kTransformersProbes)), "no vision");
}

}  // namespace
}  // namespace tolva
