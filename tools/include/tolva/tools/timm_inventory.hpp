#pragma once

#include <string_view>
#include <vector>

#include "tolva/tools/planned_tensor.hpp"
#include "tolva/tools/timm_architecture.hpp"

namespace tolva {

// Every tensor of a timm vision trunk, each name behind `prefix` ("" in a
// timm checkpoint, "visual.trunk." in an open_clip one), in module order.
// SigLIP: patch_embed.proj.weight [D, C, P, P] and .bias [D], pos_embed
// [1, N, D], twelve tensors per block (norm1, attn.qkv [3D, D], attn.proj,
// norm2, mlp.fc1 [H, D], mlp.fc2 [D, H]), norm, then attn_pool.* (13
// tensors) under map pooling. NaFlex: embeds.proj.weight [D, P·P·C] and
// .bias, embeds.pos_embed [1, 16, 16, D] instead of the first three.
// CLIP: cls_token [1, 1, D], pos_embed [1, N + 1, D], the patch projection
// without bias and norm_pre.* first. A trunk with classes ends in
// head.weight [classes, D] and head.bias [classes].
std::vector<PlannedTensor> timm_trunk_tensors(const VisionTrunk& trunk, std::string_view prefix,
                                              std::string_view dtype);

}  // namespace tolva
