/*
 * Lists the tensor names and shapes of an open_clip checkpoint: the text tower, the logit scale
 * and bias, and the native vision tower. Each function adds its tensors to a TensorList of one
 * dtype and returns them with take() in the order they were added. Both towers build their
 * transformer blocks through add_resblock, passing their own MLP width. Sizes that are products of
 * two values go through saturating_mul.
 */
#include "tolva/tools/open_clip_inventory.hpp"

#include <string>

#include "tensor_list.hpp"

namespace tolva {
namespace {

// One open_clip ResidualAttentionBlock: torch MultiheadAttention with q, k
// and v stacked, and a c_fc / c_proj MLP.
void add_resblock(TensorList& list, const std::string& prefix, std::uint64_t W,
                  std::uint64_t hidden) {
  list.add(prefix + "ln_1.weight", {W});
  list.add(prefix + "ln_1.bias", {W});
  // q, k and v are stacked along the first axis, so the input projection has 3W rows; W 512 gives
  // [1536, 512].
  list.add(prefix + "attn.in_proj_weight", {saturating_mul(3, W), W});
  list.add(prefix + "attn.in_proj_bias", {saturating_mul(3, W)});
  list.add(prefix + "attn.out_proj.weight", {W, W});
  list.add(prefix + "attn.out_proj.bias", {W});
  list.add(prefix + "ln_2.weight", {W});
  list.add(prefix + "ln_2.bias", {W});
  // hidden is the MLP width the caller passes: intermediate_size for the text tower and mlp_hidden
  // for the vision tower.
  list.add(prefix + "mlp.c_fc.weight", {hidden, W});
  list.add(prefix + "mlp.c_fc.bias", {hidden});
  list.add(prefix + "mlp.c_proj.weight", {W, hidden});
  list.add(prefix + "mlp.c_proj.bias", {W});
}

}  // namespace

std::vector<PlannedTensor> open_clip_text_tensors(const TextSizes& t, TextProjection projection,
                                                  std::string_view prefix, std::string_view dtype) {
  const std::string p(prefix);
  const std::uint64_t W = t.hidden_size;
  TensorList list(dtype);
  list.add(p + "token_embedding.weight", {t.vocab_size, W});
  list.add(p + "positional_embedding", {t.max_position_embeddings, W});
  for (std::uint64_t j = 0; j < t.num_hidden_layers; ++j) {
    // Blocks are numbered from 0. With prefix "text." the first tensor is
    // "text.transformer.resblocks.0.ln_1.weight".
    add_resblock(list, p + "transformer.resblocks." + std::to_string(j) + ".", W,
                 t.intermediate_size);
  }
  list.add(p + "ln_final.weight", {W});
  list.add(p + "ln_final.bias", {W});
  // A linear projection is a [projection_size, W] weight with a bias. A parameter projection is
  // one bare matrix in the transposed shape [W, projection_size]. With none, no projection tensor
  // is listed.
  switch (projection) {
    case TextProjection::linear:
      list.add(p + "text_projection.weight", {t.projection_size, W});
      list.add(p + "text_projection.bias", {t.projection_size});
      break;
    case TextProjection::parameter:
      list.add(p + "text_projection", {W, t.projection_size});
      break;
    case TextProjection::none: break;
  }
  return list.take();
}

std::vector<PlannedTensor> open_clip_logit_tensors(bool bias, bool nonscalar,
                                                   std::string_view dtype) {
  const std::vector<std::uint64_t> shape =
      nonscalar ? std::vector<std::uint64_t>{1} : std::vector<std::uint64_t>{};
  TensorList list(dtype);
  list.add("logit_scale", shape);
  if (bias) list.add("logit_bias", shape);
  return list.take();
}

std::vector<PlannedTensor> open_clip_native_vision_tensors(const VisionTrunk& trunk,
                                                           std::uint64_t embed_dim,
                                                           std::string_view dtype) {
  const std::uint64_t W = trunk.hidden_size;
  const std::uint64_t P = trunk.patch_size;
  // The patch count is the grid squared; a grid of 14 gives 196 patches.
  const std::uint64_t patches = saturating_mul(trunk.grid(), trunk.grid());
  TensorList list(dtype);
  list.add("visual.class_embedding", {W});
  // One extra position is for the class embedding, so 196 patches give 197 rows. A saturated count
  // is kept as it is so that adding one cannot wrap.
  list.add("visual.positional_embedding", {patches == saturated ? patches : patches + 1, W});
  list.add("visual.proj", {W, embed_dim});
  // The patch convolution's kernel covers one P by P patch across all input channels.
  list.add("visual.conv1.weight", {W, trunk.channels, P, P});
  list.add("visual.ln_pre.weight", {W});
  list.add("visual.ln_pre.bias", {W});
  for (std::uint64_t i = 0; i < trunk.depth; ++i) {
    add_resblock(list, "visual.transformer.resblocks." + std::to_string(i) + ".", W,
                 trunk.mlp_hidden);
  }
  list.add("visual.ln_post.weight", {W});
  list.add("visual.ln_post.bias", {W});
  return list.take();
}

}  // namespace tolva
