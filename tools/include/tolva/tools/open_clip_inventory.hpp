#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tolva/tools/geometry.hpp"
#include "tolva/tools/planned_tensor.hpp"
#include "tolva/tools/timm_architecture.hpp"

namespace tolva {

// What projects the pooled text into the shared space.
enum class TextProjection : std::uint8_t {
  linear,     // text_projection.weight [E, W] and .bias [E] (proj_bias true)
  none,       // no projection tensors (proj_type "none")
  parameter,  // a bare text_projection [W, E] (proj_bias false, CLIP style)
};

// The open_clip text tower: token_embedding.weight [V, W],
// positional_embedding [L, W], twelve tensors per residual block
// (ln_1, attn.in_proj_weight [3W, W], attn.in_proj_bias, attn.out_proj,
// ln_2, mlp.c_fc [Ht, W], mlp.c_proj [W, Ht]), ln_final and the projection,
// each name behind `prefix` ("text." for SigLIP's custom text tower, "" for
// CLIP). The sizes: vocab V, hidden W, intermediate Ht, layers, positions L,
// projection E.
std::vector<PlannedTensor> open_clip_text_tensors(const TextSizes& text, TextProjection projection,
                                                  std::string_view prefix, std::string_view dtype);

// logit_scale (and logit_bias when `bias`), 0-d, or [1] when `nonscalar`.
std::vector<PlannedTensor> open_clip_logit_tensors(bool bias, bool nonscalar,
                                                   std::string_view dtype);

// The native open_clip vision tower of a CLIP model: visual.conv1.weight
// [W, C, P, P] without bias, visual.class_embedding [W],
// visual.positional_embedding [N + 1, W], visual.ln_pre, the residual blocks
// under visual.transformer.resblocks, visual.ln_post and visual.proj [W, E].
std::vector<PlannedTensor> open_clip_native_vision_tensors(const VisionTrunk& trunk,
                                                           std::uint64_t embed_dim,
                                                           std::string_view dtype);

}  // namespace tolva
