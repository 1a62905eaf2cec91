/*
 * Lists the tensors timm would hold for a resolved VisionTrunk, with each name prefixed by the
 * caller's prefix. The order is fixed: the embeddings for the trunk's kind, then depth blocks, the
 * final norm, the attention-pool tensors when pooling is map, and a classifier head when
 * num_classes is not 0. Shapes come from the trunk's sizes and from grid and positions, with
 * products saturating.
 */
#include "tolva/tools/timm_inventory.hpp"

#include <string>

#include "tensor_list.hpp"

namespace tolva {
namespace {

// fc1 [H, D] and fc2 [D, H] of a timm Mlp.
void add_mlp(TensorList& list, const std::string& prefix, std::uint64_t D, std::uint64_t H) {
  // Names are prefix + "fc1.weight", so the prefix carries its own trailing dot; fc1 widens D to H
  // and fc2 narrows H back to D.
  list.add(prefix + "fc1.weight", {H, D});
  list.add(prefix + "fc1.bias", {H});
  list.add(prefix + "fc2.weight", {D, H});
  list.add(prefix + "fc2.bias", {D});
}

void add_norm(TensorList& list, const std::string& prefix, std::uint64_t D) {
  list.add(prefix + "weight", {D});
  list.add(prefix + "bias", {D});
}

}  // namespace

std::vector<PlannedTensor> timm_trunk_tensors(const VisionTrunk& trunk, std::string_view prefix,
                                              std::string_view dtype) {
  // The caller's prefix is joined directly to each name, so it is empty or ends in a dot.
  const std::string p(prefix);
  const std::uint64_t D = trunk.hidden_size;
  const std::uint64_t H = trunk.mlp_hidden;
  const std::uint64_t P = trunk.patch_size;
  const std::uint64_t C = trunk.channels;
  TensorList list(dtype);
  switch (trunk.kind) {
    case TrunkKind::siglip:
      list.add(p + "patch_embed.proj.weight", {D, C, P, P});
      list.add(p + "patch_embed.proj.bias", {D});
      // For SigLIP, positions() is grid², with no class token.
      list.add(p + "pos_embed", {1, trunk.positions(), D});
      break;
    case TrunkKind::naflex:
      // A linear layer over patches flattened as (row, column, channel).
      list.add(p + "embeds.proj.weight", {D, saturating_mul(saturating_mul(P, P), C)});
      list.add(p + "embeds.proj.bias", {D});
      // NaFlex keeps a two-dimensional grid of positions rather than a flat sequence.
      list.add(p + "embeds.pos_embed", {1, trunk.grid(), trunk.grid(), D});
      break;
    case TrunkKind::clip:
      // Class token and pre-norm; the patch projection has no bias.
      list.add(p + "cls_token", {1, 1, D});
      // positions() includes the class token for CLIP.
      list.add(p + "pos_embed", {1, trunk.positions(), D});
      list.add(p + "patch_embed.proj.weight", {D, C, P, P});
      add_norm(list, p + "norm_pre.", D);
      break;
  }
  for (std::uint64_t i = 0; i < trunk.depth; ++i) {
    const std::string block = p + "blocks." + std::to_string(i) + ".";
    add_norm(list, block + "norm1.", D);
    // Query, key and value are fused into one [3D, D] projection.
    list.add(block + "attn.qkv.weight", {saturating_mul(3, D), D});
    list.add(block + "attn.qkv.bias", {saturating_mul(3, D)});
    list.add(block + "attn.proj.weight", {D, D});
    list.add(block + "attn.proj.bias", {D});
    add_norm(list, block + "norm2.", D);
    add_mlp(list, block + "mlp.", D, H);
  }
  add_norm(list, p + "norm.", D);
  // Map pooling adds a learned latent query, a query projection and a fused [2D, D] key-value
  // projection, followed by an output projection, a norm and an MLP.
  if (trunk.pool == TrunkPool::map) {
    list.add(p + "attn_pool.latent", {1, 1, D});
    list.add(p + "attn_pool.q.weight", {D, D});
    list.add(p + "attn_pool.q.bias", {D});
    list.add(p + "attn_pool.kv.weight", {saturating_mul(2, D), D});
    list.add(p + "attn_pool.kv.bias", {saturating_mul(2, D)});
    list.add(p + "attn_pool.proj.weight", {D, D});
    list.add(p + "attn_pool.proj.bias", {D});
    add_norm(list, p + "attn_pool.norm.", D);
    add_mlp(list, p + "attn_pool.mlp.", D, H);
  }
  // No head is added when num_classes is 0; CLIP B/32 gets a [512, 768] head.
  if (trunk.num_classes != 0) {
    list.add(p + "head.weight", {trunk.num_classes, D});
    list.add(p + "head.bias", {trunk.num_classes});
  }
  return list.take();
}

}  // namespace tolva
