/*
 * Tests the tensor inventories built for SigLIP-style checkpoints. siglip_vision_tensors and
 * siglip_text_tensors list each tensor's name, dtype and shape in a fixed lookup order derived
 * from a Geometry. vision_tensors chooses between the SigLIP and SigLIP2 embedding layouts and can
 * drop the head or add position ids. text_sizes completes a partial text geometry. A small
 * one-layer geometry pins exact lists, the base and so400m presets pin counts and element totals,
 * and extreme sizes check floor division, zero patches and saturation.
 */
#include "tolva/tools/siglip_inventory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace tolva {
namespace {

using Shape = std::vector<std::uint64_t>;

// Sums the element counts of the half-open range [first, last) in 64-bit arithmetic, so a range of
// one layer or of the head can be compared with a hand-computed total.
std::uint64_t total_elements(const std::vector<PlannedTensor>& tensors, std::size_t first,
                             std::size_t last) {
  std::uint64_t total = 0;
  for (std::size_t i = first; i < last; ++i) total += element_count(tensors[i].shape).value();
  return total;
}

// Sizes chosen pairwise different, so that a swapped dimension shows.
constexpr Geometry one_layer{.hidden_size = 8,
                             .image_size = 12,
                             .intermediate_size = 20,
                             .num_attention_heads = 2,
                             .num_channels = 5,
                             .num_hidden_layers = 1,
                             .patch_size = 3};

// Worked shapes: image 12 and patch 3 give a 4×4 grid, so the position embedding is 16×8. The
// patch kernel is hidden × channels × patch × patch = 8×5×3×3. The head's in_proj has 3 × 8 = 24
// rows. The list holds 3 embeddings, 16 per layer, 2 post-norm and 11 head tensors, 32 in all.
TEST(SiglipVisionTensors, OneLayerInventoryInLookupOrder) {
  const std::vector<PlannedTensor> expected = {
      {"vision_model.embeddings.patch_embedding.weight", "BF16", {8, 5, 3, 3}},
      {"vision_model.embeddings.patch_embedding.bias", "BF16", {8}},
      {"vision_model.embeddings.position_embedding.weight", "BF16", {16, 8}},
      {"vision_model.encoder.layers.0.layer_norm1.weight", "BF16", {8}},
      {"vision_model.encoder.layers.0.layer_norm1.bias", "BF16", {8}},
      {"vision_model.encoder.layers.0.layer_norm2.weight", "BF16", {8}},
      {"vision_model.encoder.layers.0.layer_norm2.bias", "BF16", {8}},
      {"vision_model.encoder.layers.0.self_attn.q_proj.weight", "BF16", {8, 8}},
      {"vision_model.encoder.layers.0.self_attn.q_proj.bias", "BF16", {8}},
      {"vision_model.encoder.layers.0.self_attn.k_proj.weight", "BF16", {8, 8}},
      {"vision_model.encoder.layers.0.self_attn.k_proj.bias", "BF16", {8}},
      {"vision_model.encoder.layers.0.self_attn.v_proj.weight", "BF16", {8, 8}},
      {"vision_model.encoder.layers.0.self_attn.v_proj.bias", "BF16", {8}},
      {"vision_model.encoder.layers.0.self_attn.out_proj.weight", "BF16", {8, 8}},
      {"vision_model.encoder.layers.0.self_attn.out_proj.bias", "BF16", {8}},
      {"vision_model.encoder.layers.0.mlp.fc1.weight", "BF16", {20, 8}},
      {"vision_model.encoder.layers.0.mlp.fc1.bias", "BF16", {20}},
      {"vision_model.encoder.layers.0.mlp.fc2.weight", "BF16", {8, 20}},
      {"vision_model.encoder.layers.0.mlp.fc2.bias", "BF16", {8}},
      {"vision_model.post_layernorm.weight", "BF16", {8}},
      {"vision_model.post_layernorm.bias", "BF16", {8}},
      {"vision_model.head.probe", "BF16", {1, 1, 8}},
      {"vision_model.head.attention.in_proj_weight", "BF16", {24, 8}},
      {"vision_model.head.attention.in_proj_bias", "BF16", {24}},
      {"vision_model.head.attention.out_proj.weight", "BF16", {8, 8}},
      {"vision_model.head.attention.out_proj.bias", "BF16", {8}},
      {"vision_model.head.layernorm.weight", "BF16", {8}},
      {"vision_model.head.layernorm.bias", "BF16", {8}},
      {"vision_model.head.mlp.fc1.weight", "BF16", {20, 8}},
      {"vision_model.head.mlp.fc1.bias", "BF16", {20}},
      {"vision_model.head.mlp.fc2.weight", "BF16", {8, 20}},
      {"vision_model.head.mlp.fc2.bias", "BF16", {8}},
  };
  const auto tensors = siglip_vision_tensors(one_layer, "BF16");
  ASSERT_EQ(tensors.size(), expected.size());
  // Compares entry by entry and reports the index, so the first wrong name or shape is easy to
  // find.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(tensors[i], expected[i]) << i;
}

TEST(SiglipVisionTensors, BaseGeometryCountsAndSelectedEntries) {
  const auto tensors = siglip_vision_tensors(Geometry::base(), "F16");
  // 208 = 3 embeddings + 12 layers × 16 + 2 post-norm + 11 head tensors.
  ASSERT_EQ(tensors.size(), 208u);

  // Worked totals: the embeddings are 768·3·16·16 + 768 + 196·768 = 741120. A layer has four norms
  // (3072), four projections of 768·768 + 768 (2362368) and an MLP of 4722432, giving 7087872. The
  // head adds 7087104.
  EXPECT_EQ(total_elements(tensors, 0, tensors.size()), 92884224u);
  EXPECT_EQ(total_elements(tensors, 0, 3), 741120u);
  // Layer k occupies the 16 entries starting at index 3 + 16k.
  for (std::size_t layer = 0; layer < 12; ++layer) {
    EXPECT_EQ(total_elements(tensors, 3 + 16 * layer, 3 + 16 * (layer + 1)), 7087872u) << layer;
  }
  EXPECT_EQ(total_elements(tensors, 195, 197), 1536u);
  EXPECT_EQ(total_elements(tensors, 197, 208), 7087104u);

  struct Entry {
    std::size_t lookup;  // counted from 1, as a validator numbers them
    std::string name;
    Shape shape;
  };
  // For example, 3 + 16·5 + 8 = 91 is the eighth tensor of layer 5 (ln1 w, b, ln2 w, b, q w, b, k
  // w, b), which is k_proj.bias. 16·12 + 6 = 198 is the first entry after the 197 embedding, layer
  // and post-norm tensors, which is the probe.
  const Entry entries[] = {
      {1, "vision_model.embeddings.patch_embedding.weight", {768, 3, 16, 16}},
      {3, "vision_model.embeddings.position_embedding.weight", {196, 768}},
      {4, "vision_model.encoder.layers.0.layer_norm1.weight", {768}},
      {8, "vision_model.encoder.layers.0.self_attn.q_proj.weight", {768, 768}},
      {3 + 16 * 5 + 8, "vision_model.encoder.layers.5.self_attn.k_proj.bias", {768}},
      {3 + 16 * 11 + 13, "vision_model.encoder.layers.11.mlp.fc1.weight", {3072, 768}},
      {3 + 16 * 11 + 15, "vision_model.encoder.layers.11.mlp.fc2.weight", {768, 3072}},
      {16 * 12 + 6, "vision_model.head.probe", {1, 1, 768}},
      {16 * 12 + 7, "vision_model.head.attention.in_proj_weight", {2304, 768}},
      {16 * 12 + 8, "vision_model.head.attention.in_proj_bias", {2304}},
      {16 * 12 + 14, "vision_model.head.mlp.fc1.bias", {3072}},
      {208, "vision_model.head.mlp.fc2.bias", {768}},
  };
  for (const Entry& entry : entries) {
    // Subtracting one turns a 1-based lookup number into a vector index.
    const PlannedTensor& tensor = tensors[entry.lookup - 1];
    EXPECT_EQ(tensor.name, entry.name) << "lookup " << entry.lookup;
    EXPECT_EQ(tensor.shape, entry.shape) << entry.name;
    EXPECT_EQ(tensor.dtype, "F16") << entry.name;
  }
}

TEST(SiglipVisionTensors, LayersAreNumberedFromZeroAndNamesAreUnique) {
  const auto tensors = siglip_vision_tensors(Geometry::so400m(), "F32");
  // 448 = 3 + 16·27 + 2 + 11, so this preset has 27 layers, numbered 0 to 26 as the checks below
  // confirm.
  ASSERT_EQ(tensors.size(), 16u * 28u);
  std::set<std::string> names;
  for (const auto& tensor : tensors) {
    EXPECT_TRUE(names.insert(tensor.name).second) << tensor.name;
    EXPECT_TRUE(tensor.name.starts_with("vision_model.")) << tensor.name;
  }
  EXPECT_TRUE(names.contains("vision_model.encoder.layers.26.mlp.fc2.bias"));
  EXPECT_FALSE(names.contains("vision_model.encoder.layers.27.mlp.fc2.bias"));
  EXPECT_EQ(tensors[0].shape, (Shape{1152, 3, 14, 14}));
  EXPECT_EQ(tensors[2].shape, (Shape{729, 1152}));  // (384 / 14)^2, the remainder dropped
  // Index 3 + 12 is layer 0's thirteenth tensor, mlp.fc1.weight, whose shape is intermediate ×
  // hidden.
  EXPECT_EQ(tensors[3 + 12].shape, (Shape{4304, 1152}));
}

// 230 / 16 floors to 14, giving 196 positions. 8 / 16 is 0, giving an empty position table. A
// patch size of 0 gives a zero kernel and zero positions instead of dividing. With no layers, only
// the 3 + 2 + 11 = 16 fixed tensors remain.
TEST(SiglipVisionTensors, DegenerateGeometries) {
  Geometry g = Geometry::base();
  g.image_size = 230;  // floor division: the same grid as 224
  EXPECT_EQ(siglip_vision_tensors(g, "F16")[2].shape, (Shape{196, 768}));

  g.image_size = 8;  // smaller than a patch
  EXPECT_EQ(siglip_vision_tensors(g, "F16")[2].shape, (Shape{0, 768}));

  g.patch_size = 0;  // no grid at all, and no division by zero
  const auto no_patch = siglip_vision_tensors(g, "F16");
  EXPECT_EQ(no_patch[0].shape, (Shape{768, 3, 0, 0}));
  EXPECT_EQ(no_patch[2].shape, (Shape{0, 768}));

  g = Geometry::base();
  g.num_hidden_layers = 0;
  EXPECT_EQ(siglip_vision_tensors(g, "F16").size(), 16u);
}

// A 2^40 image with 1-pixel patches needs (2^40)^2 = 2^80 positions, so the dimension clamps to
// the uint64 maximum. With hidden at max/2, the head's in_proj, which is three times the hidden
// size, clamps likewise in its weight and bias. size() − 10 is the entry just after the probe.
TEST(SiglipVisionTensors, SizesBeyondSixtyFourBitsSaturate) {
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  Geometry g = Geometry::base();
  g.image_size = std::uint64_t{1} << 40;
  g.patch_size = 1;
  EXPECT_EQ(siglip_vision_tensors(g, "F16")[2].shape, (Shape{max, 768}));

  g = Geometry::base();
  g.hidden_size = max / 2;
  const auto tensors = siglip_vision_tensors(g, "F16");
  EXPECT_EQ(tensors[tensors.size() - 10].name, "vision_model.head.attention.in_proj_weight");
  EXPECT_EQ(tensors[tensors.size() - 10].shape, (Shape{max, max / 2}));
  EXPECT_EQ(tensors[tensors.size() - 9].shape, (Shape{max}));
}

TEST(SiglipTextTensors, BaseTextTowerAndLogitScalars) {
  const auto tensors = siglip_text_tensors(Geometry::base(), "F32");
  // 200 = token and position embeddings, 12 layers × 16, the final norm, the head weight and bias,
  // and the two logit scalars.
  ASSERT_EQ(tensors.size(), 16u * 12u + 6u + 2u);
  EXPECT_EQ(tensors[0], (PlannedTensor{"text_model.embeddings.token_embedding.weight", "F32",
                                    {32000, 768}}));
  EXPECT_EQ(tensors[1], (PlannedTensor{"text_model.embeddings.position_embedding.weight", "F32",
                                    {64, 768}}));
  EXPECT_EQ(tensors[2].name, "text_model.encoder.layers.0.layer_norm1.weight");
  EXPECT_EQ(tensors[2 + 16 * 11 + 12], (PlannedTensor{"text_model.encoder.layers.11.mlp.fc1.weight",
                                                   "F32", {3072, 768}}));
  const std::vector<PlannedTensor> tail = {
      {"text_model.final_layer_norm.weight", "F32", {768}},
      {"text_model.final_layer_norm.bias", "F32", {768}},
      {"text_model.head.weight", "F32", {768, 768}},
      {"text_model.head.bias", "F32", {768}},
      {"logit_scale", "F32", {1}},
      {"logit_bias", "F32", {1}},
  };
  // The last six entries are the text tower's closing tensors followed by the two model-wide
  // scalars.
  EXPECT_EQ(std::vector<PlannedTensor>(tensors.end() - 6, tensors.end()), tail);

  // No text tensor may reuse the vision prefix, and every name must be unique, so the two
  // inventories can share one weight map.
  std::set<std::string> names;
  for (const auto& tensor : tensors) {
    EXPECT_FALSE(tensor.name.starts_with("vision_model")) << tensor.name;
    EXPECT_TRUE(names.insert(tensor.name).second) << tensor.name;
  }
}

TEST(SiglipTextTensors, TowerSizesAroundFourAndNineHundred) {
  // Base is 208 vision + 200 text tensors. For so400m, 888 − 448 leaves 440 = 16·27 + 8 text
  // tensors.
  for (const auto& [geometry, total] : {std::pair{Geometry::base(), 408u},
                                        std::pair{Geometry::so400m(), 888u}}) {
    EXPECT_EQ(siglip_vision_tensors(geometry, "F16").size() +
                  siglip_text_tensors(geometry, "F16").size(),
              total);
  }
  // TextGeometry{64, 16} sets the vocabulary to 64 and the positions to 16. The width, left empty,
  // resolves to 16 for this geometry, as both shapes show.
  const auto small = siglip_text_tensors(Geometry::tiny(), "F16", TextGeometry{64, 16});
  EXPECT_EQ(small[0].shape, (Shape{64, 16}));
  EXPECT_EQ(small[1].shape, (Shape{16, 16}));
}

// SigLIP2 flattens the patch kernel to hidden × (channels·patch·patch) = 8 × 45. Its position
// table takes num_patches rows when that field is set, and falls back to the 4×4 grid when it is
// not.
TEST(VisionTensors, Siglip2EmbedsFlatPatchesAndTakesItsSequenceLength) {
  Geometry g = one_layer;
  g.num_patches = 10;  // need not be the image's grid
  const auto tensors = vision_tensors(g, ConfigLayout::siglip2_vision_model, "F32");
  auto expected = siglip_vision_tensors(one_layer, "F32");
  expected[0].shape = {8, 5 * 3 * 3};
  expected[2].shape = {10, 8};
  EXPECT_EQ(tensors, expected);

  g.num_patches.reset();  // then the grid of image and patch
  EXPECT_EQ(vision_tensors(g, ConfigLayout::siglip2, "F32")[2].shape, (Shape{16, 8}));
  // SigLIP ignores num_patches.
  g.num_patches = 10;
  EXPECT_EQ(vision_tensors(g, ConfigLayout::siglip, "F32"), siglip_vision_tensors(one_layer, "F32"));
  // sequence_length follows the same rule per layout: the grid's 16 for SigLIP, the given 10 for
  // SigLIP2.
  EXPECT_EQ(sequence_length(g, ConfigLayout::siglip_vision_model), 16u);
  EXPECT_EQ(sequence_length(g, ConfigLayout::siglip2_vision_model), 10u);
}

// Without a head, the eleven head tensors disappear, leaving post_layernorm last. The trailing
// true adds an I64 position_ids of 1 × sequence length right after the three embeddings.
TEST(VisionTensors, NoHeadAndPositionIds) {
  Geometry g = one_layer;
  g.use_head = false;
  const auto tensors = vision_tensors(g, ConfigLayout::siglip, "BF16", true);
  auto expected = siglip_vision_tensors(one_layer, "BF16");
  expected.resize(expected.size() - 11);  // the head's eleven tensors
  expected.insert(expected.begin() + 3,
                  PlannedTensor{"vision_model.embeddings.position_ids", "I64", {1, 16}});
  EXPECT_EQ(tensors, expected);
  EXPECT_EQ(tensors.back().name, "vision_model.post_layernorm.bias");
}

TEST(SiglipTextTensors, TheTextTowerHasItsOwnGeometry) {
  const TextGeometry text{.vocab_size = 50,
                          .max_position_embeddings = 7,
                          .hidden_size = 12,
                          .intermediate_size = 36,
                          .num_hidden_layers = 3,
                          .num_attention_heads = 2,
                          .projection_size = 9};
  const auto tensors = siglip_text_tensors(one_layer, "F16", text, true);
  // 57 = two embeddings plus position_ids, 3 layers × 16, and 6 closing tensors. The head's rows
  // come from projection_size (9), not from the width (12).
  ASSERT_EQ(tensors.size(), 3u + 16u * 3u + 6u);
  EXPECT_EQ(tensors[0], (PlannedTensor{"text_model.embeddings.token_embedding.weight", "F16", {50, 12}}));
  EXPECT_EQ(tensors[1], (PlannedTensor{"text_model.embeddings.position_embedding.weight", "F16", {7, 12}}));
  EXPECT_EQ(tensors[2], (PlannedTensor{"text_model.embeddings.position_ids", "I64", {1, 7}}));
  EXPECT_EQ(tensors[3 + 16 * 2 + 12], (PlannedTensor{"text_model.encoder.layers.2.mlp.fc1.weight", "F16", {36, 12}}));
  EXPECT_EQ(tensors[tensors.size() - 4], (PlannedTensor{"text_model.head.weight", "F16", {9, 12}}));
  EXPECT_EQ(tensors[tensors.size() - 3], (PlannedTensor{"text_model.head.bias", "F16", {9}}));

  // Sizes left empty follow the vision tower; the projection the text width.
  const auto sizes = text_sizes(one_layer, {.hidden_size = 12});
  EXPECT_EQ(sizes, (TextSizes{32000, 12, 20, 1, 2, 64, 12}));
}

TEST(SiglipTextTensors, BaseFullModelParameterCounts) {
  const auto text = siglip_text_tensors(Geometry::base(), "F32");
  // Dropping the last two entries leaves the logit scale and bias out of the tower's parameter
  // count.
  const std::uint64_t text_params = total_elements(text, 0, text.size() - 2);
  // Embeddings 32000·768 + 64·768, 12 layers of 7087872, final norm, head 768·768 + 768.
  EXPECT_EQ(text_params, 24576000u + 49152u + 12u * 7087872u + 1536u + 590592u);
  EXPECT_EQ(text_params, 110271744u);
  const auto so400m = siglip_vision_tensors(Geometry::so400m(), "F32");
  // The so400m vision tower summed over all 448 tensors.
  EXPECT_EQ(total_elements(so400m, 0, so400m.size()), 428225600u);
}

}  // namespace
}  // namespace tolva
