/*
 * Lists the tensors of a transformers CLIP checkpoint in module order, with their names and
 * shapes. The list holds the vision tower alone, or the vision tower followed by the text tower,
 * both projections and logit_scale. TensorList gives every entry the requested element type, and
 * add_buffer adds the optional position_ids buffers.
 */
#include "tolva/tools/clip_inventory.hpp"

#include <string>

#include "tensor_list.hpp"

namespace tolva {

std::vector<PlannedTensor> clip_vision_tensors(const Geometry& g, std::string_view dtype,
                                               bool position_ids) {
  const std::uint64_t D = g.hidden_size;
  const std::uint64_t p = g.patch_size;
  // A zero patch size gives an empty grid instead of a division by zero. For example, image 224
  // and patch 16 give a grid of 14 and 196 patches.
  const std::uint64_t grid = p == 0 ? 0 : g.image_size / p;
  // An overflowing product stays at `saturated` instead of wrapping.
  const std::uint64_t patches = saturating_mul(grid, grid);
  TensorList list(dtype);
  list.add("vision_model.embeddings.class_embedding", {D});
  list.add("vision_model.embeddings.patch_embedding.weight", {D, g.num_channels, p, p});
  // One more position for the class embedding (196 patches give 197), unless the count saturated,
  // where adding one would wrap.
  const std::uint64_t positions = patches == saturated ? patches : patches + 1;
  list.add("vision_model.embeddings.position_embedding.weight", {positions, D});
  if (position_ids) list.add_buffer("vision_model.embeddings.position_ids", {1, positions});
  list.add("vision_model.pre_layrnorm.weight", {D});
  list.add("vision_model.pre_layrnorm.bias", {D});
  for (std::uint64_t layer = 0; layer < g.num_hidden_layers; ++layer) {
    // Layers are named "vision_model.encoder.layers.0", ".1" and so on, up to num_hidden_layers -
    // 1.
    list.add_encoder_layer("vision_model.encoder.layers." + std::to_string(layer), D,
                           g.intermediate_size);
  }
  list.add("vision_model.post_layernorm.weight", {D});
  list.add("vision_model.post_layernorm.bias", {D});
  return list.take();
}

std::vector<PlannedTensor> clip_model_tensors(const Geometry& g, const TextSizes& t,
                                              std::string_view dtype, bool position_ids) {
  // The vision tensors come first, and the text entries are moved onto their end, keeping module
  // order.
  std::vector<PlannedTensor> tensors = clip_vision_tensors(g, dtype, position_ids);
  TensorList list(dtype);
  const std::uint64_t W = t.hidden_size;
  list.add("text_model.embeddings.token_embedding.weight", {t.vocab_size, W});
  list.add("text_model.embeddings.position_embedding.weight", {t.max_position_embeddings, W});
  if (position_ids) {
    list.add_buffer("text_model.embeddings.position_ids", {1, t.max_position_embeddings});
  }
  for (std::uint64_t layer = 0; layer < t.num_hidden_layers; ++layer) {
    list.add_encoder_layer("text_model.encoder.layers." + std::to_string(layer), W,
                           t.intermediate_size);
  }
  list.add("text_model.final_layer_norm.weight", {W});
  list.add("text_model.final_layer_norm.bias", {W});
  // The projections map each tower's width to projection_size, in [out, in] order.
  list.add("visual_projection.weight", {t.projection_size, g.hidden_size});
  list.add("text_projection.weight", {t.projection_size, W});
  // An empty shape makes logit_scale a scalar.
  list.add("logit_scale", {});
  for (PlannedTensor& tensor : list.take()) tensors.push_back(std::move(tensor));
  return tensors;
}

}  // namespace tolva
