#pragma once

#include <string_view>
#include <vector>

#include "tolva/tools/geometry.hpp"
#include "tolva/tools/planned_tensor.hpp"

namespace tolva {

// The vision tower of a transformers CLIP model, which a SigLIP reader must
// tell apart: vision_model.embeddings.class_embedding [D], the patch
// embedding [D, C, P, P] without bias, position_embedding.weight [N + 1, D],
// vision_model.pre_layrnorm (spelt as transformers spells it), encoder layers
// named as SigLIP's, and post_layernorm; no attention-pooling head. With
// `position_ids` the buffer "vision_model.embeddings.position_ids" [1, N + 1]
// (I64) that older CLIP files may hold.
std::vector<PlannedTensor> clip_vision_tensors(const Geometry& geometry, std::string_view dtype,
                                               bool position_ids = false);

// A whole CLIPModel: the vision tower, the text tower under "text_model."
// (token and position embeddings, encoder layers, final_layer_norm),
// visual_projection.weight [E, D] and text_projection.weight [E, W], both
// without bias, and a 0-d logit_scale; no logit_bias. E is the text
// projection size. With `position_ids`, both towers' buffers.
std::vector<PlannedTensor> clip_model_tensors(const Geometry& geometry, const TextSizes& text,
                                              std::string_view dtype, bool position_ids = false);

}  // namespace tolva
