// The inventory of a configuration against the checkpoint writer's own list
// of the published architectures, and the first overflow of absurd sizes.

#include "tolva/models/tensor_inventory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tolva/models/checkpoint_validation.hpp"
#include "tolva/tools/config_layout.hpp"
#include "tolva/tools/geometry.hpp"
#include "tolva/tools/siglip_inventory.hpp"

namespace tolva {
namespace {

// Owning copy of a tensor's name and shape, so that inventory entries and the writer's planned
// tensors compare by value, name first and then shape.
struct NamedShape {
  std::string name;
  std::vector<std::uint64_t> shape;
  friend bool operator==(const NamedShape&, const NamedShape&) = default;
};

// Lets gtest print mismatches as the name followed by the bracketed sizes, e.g. "x.weight [3, 4]".
std::ostream& operator<<(std::ostream& out, const NamedShape& tensor) {
  out << tensor.name << " [";
  for (std::size_t i = 0; i < tensor.shape.size(); ++i) out << (i == 0 ? "" : ", ") << tensor.shape[i];
  return out << "]";
}

// Collects the parameters in the order for_each_parameter visits them, because that order is part
// of what the tests compare. Name and shape are copied into owned storage.
std::vector<NamedShape> visited(const TensorInventory& inventory) {
  std::vector<NamedShape> tensors;
  inventory.for_each_parameter([&](const InventoryTensor& tensor) {
    tensors.push_back({std::string(tensor.name), {tensor.shape.begin(), tensor.shape.end()}});
  });
  return tensors;
}

// Drops the element type of the planned tensors and keeps only what the inventory also reports.
std::vector<NamedShape> planned(const std::vector<PlannedTensor>& tensors) {
  std::vector<NamedShape> out;
  for (const PlannedTensor& tensor : tensors) out.push_back({tensor.name, tensor.shape});
  return out;
}

// Builds the vision config a loader would read for this geometry. SigLIP2 layouts carry
// num_patches and no image size, and num_patches defaults to the square of the grid side: image 32
// with patch 8 gives (32 / 8)² = 16.
VisionTowerConfig vision_of(const Geometry& g, bool siglip2) {
  VisionTowerConfig v;
  v.hidden_size = g.hidden_size;
  v.intermediate_size = g.intermediate_size;
  v.num_hidden_layers = g.num_hidden_layers;
  v.num_attention_heads = g.num_attention_heads;
  v.num_channels = g.num_channels;
  v.patch_size = g.patch_size;
  v.use_head = g.use_head;
  if (siglip2) {
    v.image_size.reset();
    v.num_patches = g.num_patches.value_or((g.image_size / g.patch_size) * (g.image_size / g.patch_size));
  } else {
    v.image_size = g.image_size;
  }
  return v;
}

TEST(TensorInventory, ListsWhatTheWriterWritesForEachLayout) {
  Geometry headless = Geometry::tiny();
  headless.use_head = false;
  // Must agree field by field with the TextTowerConfig built below, since this one feeds the
  // writer's list and that one feeds the inventory.
  const TextGeometry text{.vocab_size = 100,
                          .max_position_embeddings = 9,
                          .hidden_size = 24,
                          .intermediate_size = 40,
                          .num_hidden_layers = 3,
                          .num_attention_heads = 4,
                          .projection_size = 12};
  struct Case {
    const char* what;
    Geometry geometry;
    ConfigLayout layout;
    bool full;
  };
  const std::vector<Case> cases = {
      {"siglip so400m, full", Geometry::so400m(), ConfigLayout::siglip, true},
      {"siglip base, vision alone", Geometry::base(), ConfigLayout::siglip_vision_model, false},
      {"siglip2 tiny, full", Geometry::tiny(), ConfigLayout::siglip2, true},
      {"siglip2 tiny without head, vision alone", headless, ConfigLayout::siglip2_vision_model, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool siglip2 = c.layout == ConfigLayout::siglip2 || c.layout == ConfigLayout::siglip2_vision_model;
    ModelConfig config;
    config.vision = vision_of(c.geometry, siglip2);
    // The element type only labels the planned tensors, and planned() discards it.
    std::vector<NamedShape> expected = planned(vision_tensors(c.geometry, c.layout, "F32"));
    if (c.full) {
      config.text = TextTowerConfig{.vocab_size = 100,
                                    .hidden_size = 24,
                                    .intermediate_size = 40,
                                    .num_hidden_layers = 3,
                                    .num_attention_heads = 4,
                                    .max_position_embeddings = 9,
                                    .projection_size = 12};
      const std::vector<NamedShape> text_tensors = planned(siglip_text_tensors(c.geometry, "F32", text));
      expected.insert(expected.end(), text_tensors.begin(), text_tensors.end());
    }
    const auto inventory = tensor_inventory(config);
    ASSERT_TRUE(inventory.has_value()) << inventory.error().message;
    EXPECT_EQ(visited(*inventory), expected);
    // parameter_count counts tensors, not elements, so it equals the length of the list.
    EXPECT_EQ(inventory->parameter_count(), expected.size());

    const std::uint64_t n = inventory->vision_sequence_length;
    EXPECT_EQ(n, sequence_length(c.geometry, c.layout));
    // Each present tower contributes one position_ids buffer. The position embedding weight is a
    // parameter and never a buffer.
    ASSERT_EQ(inventory->buffers().size(), c.full ? 2u : 1u);
    const KnownBuffer* vision_ids = inventory->buffer_named("vision_model.embeddings.position_ids");
    ASSERT_NE(vision_ids, nullptr);
    EXPECT_EQ(vision_ids->shape, (std::array<std::uint64_t, 2>{1, n}));
    const KnownBuffer* text_ids = inventory->buffer_named("text_model.embeddings.position_ids");
    // The text ids exist only together with the text tower, shaped [1, max_position_embeddings] =
    // [1, 9].
    EXPECT_EQ(text_ids == nullptr, !c.full);
    if (text_ids != nullptr) {
      EXPECT_EQ(text_ids->shape, (std::array<std::uint64_t, 2>{1, 9}));
    }
    EXPECT_EQ(inventory->buffer_named("vision_model.embeddings.position_embedding.weight"), nullptr);
  }
}

// The inspector's validation walk and the inventory read the same table: for
// a SigLIP vision tower they ask for the same tensors, with the same shapes,
// in the same order.
TEST(TensorInventory, IsWhatTheValidationWalkLooksUp) {
  for (const Geometry& g : {Geometry::tiny(), Geometry::so400m()}) {
    // layer_norm_eps affects no shape that is compared here.
    const SiglipVisionConfig walked{.hidden_size = g.hidden_size,
                                    .image_size = g.image_size,
                                    .intermediate_size = g.intermediate_size,
                                    .layer_norm_eps = 1e-6f,
                                    .num_attention_heads = g.num_attention_heads,
                                    .num_channels = g.num_channels,
                                    .num_hidden_layers = g.num_hidden_layers,
                                    .patch_size = g.patch_size};
    std::vector<NamedShape> looked_up;
    // Records every lookup and accepts it, so the walk never stops early and its whole order is
    // captured.
    const RequireShape require = [&](std::string_view name,
                                     std::span<const std::uint64_t> expected) -> std::expected<void, ModelError> {
      looked_up.push_back({std::string(name), {expected.begin(), expected.end()}});
      return {};
    };
    ASSERT_TRUE(validate_vision_tower(walked, require).has_value());
    ModelConfig config;
    config.vision = vision_of(g, false);
    const auto inventory = tensor_inventory(config);
    ASSERT_TRUE(inventory.has_value());
    EXPECT_EQ(looked_up, visited(*inventory));
    // Sixteen tensors per encoder layer: four attention projections and two MLP layers, each with
    // weight and bias, plus two layer norms. Another sixteen lie outside the layers: three
    // embedding tensors, two for the post layernorm and eleven for the head.
    EXPECT_EQ(looked_up.size(), 16 * (g.num_hidden_layers + 1));
  }
}

// The first size in inventory order that overflows is the one reported, with
// the tower whose keys cause it.
TEST(TensorInventory, ReportsTheFirstOverflowInInventoryOrder) {
  // Each case chooses a power of two so that one product is the first to reach 2^64, for instance
  // 2^32 × 2^32 or 3 × 2^63.
  constexpr std::uint64_t k2to32 = std::uint64_t{1} << 32;
  constexpr std::uint64_t k2to63 = std::uint64_t{1} << 63;
  struct Case {
    const char* what;
    ModelConfig config;
    bool text_tower;
    std::string message;
  };
  // hidden_size 2^32 makes q_proj's hidden × hidden exactly 2^64, the first overflow in inventory
  // order.
  ModelConfig wide_layers;
  wide_layers.vision.hidden_size = k2to32;
  // An intermediate width of 2^63, times any hidden size of at least 2, overflows at layer 0's
  // fc1.
  ModelConfig wide_mlp;
  wide_mlp.vision.intermediate_size = k2to63;
  ModelConfig wide_head;  // no encoder layer, so only the head's 3 × hidden_size overflows
  wide_head.vision.hidden_size = k2to63;
  wide_head.vision.intermediate_size = 1;
  wide_head.vision.num_hidden_layers = 0;
  // Every other size is 1, so the patch embedding, positions and post layernorm each stay at 2^63.
  wide_head.vision.num_channels = 1;
  wide_head.vision.image_size = 1;
  wide_head.vision.patch_size = 1;
  ModelConfig wide_patches;
  // Without an image size, the SigLIP2 path uses num_patches and a linear patch embedding, and
  // patch_size² is 2^64.
  wide_patches.vision.image_size.reset();
  wide_patches.vision.num_patches = 1;
  wide_patches.vision.patch_size = k2to32;
  ModelConfig wide_vocabulary;
  // Setting text makes the vocabulary the overflowing key, so the error must carry text_tower
  // true.
  wide_vocabulary.text = TextTowerConfig{};
  wide_vocabulary.text->vocab_size = k2to63;
  ModelConfig wide_text_layers;
  wide_text_layers.text = TextTowerConfig{};
  wide_text_layers.text->intermediate_size = k2to63;
  ModelConfig too_deep;
  too_deep.text = TextTowerConfig{};
  // One layer past kMaxEncoderLayers is refused by its count rather than by an overflow.
  too_deep.text->num_hidden_layers = kMaxEncoderLayers + 1;
  const std::vector<Case> cases = {
      {"hidden", wide_layers, false, "the shape of vision_model.encoder.layers.0.self_attn.q_proj.weight overflows 64 bits"},
      {"intermediate", wide_mlp, false, "the shape of vision_model.encoder.layers.0.mlp.fc1.weight overflows 64 bits"},
      {"head", wide_head, false, "3 × hidden_size overflows 64 bits"},
      {"siglip2 patch", wide_patches, false, "patch_size² overflows 64 bits"},
      {"vocabulary", wide_vocabulary, true, "the shape of text_model.embeddings.token_embedding.weight overflows 64 bits"},
      {"text intermediate", wide_text_layers, true, "the shape of text_model.encoder.layers.0.mlp.fc1.weight overflows 64 bits"},
      {"text layers", too_deep, true, "num_hidden_layers 10001 is more than the 10000 encoder layers a check walks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto inventory = tensor_inventory(c.config);
    ASSERT_FALSE(inventory.has_value());
    EXPECT_EQ(inventory.error().message, c.message);
    // text_tower tells which tower's keys produced the failure.
    EXPECT_EQ(inventory.error().text_tower, c.text_tower);
  }
}

}  // namespace
}  // namespace tolva
