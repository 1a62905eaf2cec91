// The writer spells the SigLIP tensors out again here on purpose rather than
// reading the library's layout tables (tolva/models/siglip_layout.hpp): the
// checkpoints it writes are what the library's validation and check are
// tested against, so the two lists must stay independent for a slip in one to
// show as a failing test instead of agreeing with itself.
#include "tolva/tools/siglip_inventory.hpp"

#include <string>

#include "tensor_list.hpp"

namespace tolva {

// A SigLIP2 layout with num_patches set uses that count; otherwise it is the square grid, so image
// 224 with patch 16 gives 14 × 14 = 196. A zero patch size gives 0, and the product saturates.
std::uint64_t sequence_length(const Geometry& g, ConfigLayout layout) {
  if (is_siglip2(layout) && g.num_patches) return *g.num_patches;
  const std::uint64_t grid = g.patch_size == 0 ? 0 : g.image_size / g.patch_size;
  return saturating_mul(grid, grid);
}

// Lists the vision tower's tensors in a fixed order: embeddings, the encoder layers, the
// post-layernorm, then the optional attention-pool head. Only the layout changes the patch
// embedding shape and the sequence length.
std::vector<PlannedTensor> vision_tensors(const Geometry& g, ConfigLayout layout,
                                          std::string_view dtype, bool position_ids) {
  const std::uint64_t H = g.hidden_size;
  const std::uint64_t I = g.intermediate_size;
  const std::uint64_t p = g.patch_size;
  const std::uint64_t S = sequence_length(g, layout);
  // The fused query, key and value projection of the head is 3H wide, saturating like every other
  // product.
  const std::uint64_t three_H = saturating_mul(3, H);

  TensorList list(dtype);
  if (is_siglip2(layout)) {
    // SigLIP2 embeds flattened patches with a linear layer.
    list.add("vision_model.embeddings.patch_embedding.weight",
             {H, saturating_mul(g.num_channels, saturating_mul(p, p))});
  } else {
    // The convolution form keeps channels and patch sides as separate dimensions; the SigLIP2 form
    // above flattens them, so 3 channels at patch 16 give 768.
    list.add("vision_model.embeddings.patch_embedding.weight", {H, g.num_channels, p, p});
  }
  list.add("vision_model.embeddings.patch_embedding.bias", {H});
  list.add("vision_model.embeddings.position_embedding.weight", {S, H});
  // position_ids is a buffer, so it takes the integer buffer type rather than dtype.
  if (position_ids) list.add_buffer("vision_model.embeddings.position_ids", {1, S});
  // Each layer adds the sixteen tensors of add_encoder_layer, with the layer index in the name.
  for (std::uint64_t layer = 0; layer < g.num_hidden_layers; ++layer) {
    list.add_encoder_layer("vision_model.encoder.layers." + std::to_string(layer), H, I);
  }
  list.add("vision_model.post_layernorm.weight", {H});
  list.add("vision_model.post_layernorm.bias", {H});
  // Without the head, the list ends at the post-layernorm.
  if (!g.use_head) return list.take();
  // The head is a learned probe query attending through one fused attention, followed by a
  // layernorm and an MLP of width I.
  list.add("vision_model.head.probe", {1, 1, H});
  list.add("vision_model.head.attention.in_proj_weight", {three_H, H});
  list.add("vision_model.head.attention.in_proj_bias", {three_H});
  list.add("vision_model.head.attention.out_proj.weight", {H, H});
  list.add("vision_model.head.attention.out_proj.bias", {H});
  list.add("vision_model.head.layernorm.weight", {H});
  list.add("vision_model.head.layernorm.bias", {H});
  list.add("vision_model.head.mlp.fc1.weight", {I, H});
  list.add("vision_model.head.mlp.fc1.bias", {I});
  list.add("vision_model.head.mlp.fc2.weight", {H, I});
  list.add("vision_model.head.mlp.fc2.bias", {H});
  return list.take();
}

std::vector<PlannedTensor> siglip_vision_tensors(const Geometry& g, std::string_view dtype) {
  // Always uses the SigLIP layout and leaves position_ids at its default.
  return vision_tensors(g, ConfigLayout::siglip, dtype);
}

std::vector<PlannedTensor> siglip_text_tensors(const Geometry& g, std::string_view dtype,
                                               const TextGeometry& text, bool position_ids) {
  // text_sizes derives the text tower's sizes from both the shared geometry and the text geometry.
  const TextSizes t = text_sizes(g, text);
  const std::uint64_t H = t.hidden_size;
  TensorList list(dtype);
  list.add("text_model.embeddings.token_embedding.weight", {t.vocab_size, H});
  list.add("text_model.embeddings.position_embedding.weight", {t.max_position_embeddings, H});
  if (position_ids) {
    list.add_buffer("text_model.embeddings.position_ids", {1, t.max_position_embeddings});
  }
  for (std::uint64_t layer = 0; layer < t.num_hidden_layers; ++layer) {
    list.add_encoder_layer("text_model.encoder.layers." + std::to_string(layer), H,
                           t.intermediate_size);
  }
  list.add("text_model.final_layer_norm.weight", {H});
  list.add("text_model.final_layer_norm.bias", {H});
  // The text head projects width H to projection_size.
  list.add("text_model.head.weight", {t.projection_size, H});
  list.add("text_model.head.bias", {t.projection_size});
  // logit_scale and logit_bias are single-element scalars shared by both towers.
  list.add("logit_scale", {1});
  list.add("logit_bias", {1});
  return list.take();
}

}  // namespace tolva
