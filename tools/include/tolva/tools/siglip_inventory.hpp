#pragma once

#include <string_view>
#include <vector>

#include "tolva/tools/geometry.hpp"
#include "tolva/tools/planned_tensor.hpp"

namespace tolva {

// Every tensor a SigLIP vision tower of this geometry needs, in the order a
// validator looks them up: patch embedding [H, C, p, p] and bias [H],
// position embedding [S, H] with S = (image / patch)^2, sixteen tensors per
// encoder layer, the final layer norm and the attention-pooling head.
// A size beyond 64 bits (S or 3·H of an absurd geometry) is saturated at
// 2^64 - 1, which the header writer then refuses as an overflow unless the
// tensor is empty anyway; a patch size of 0 gives S = 0.
std::vector<PlannedTensor> siglip_vision_tensors(const Geometry& geometry, std::string_view dtype);

// A text tower of the same width, depth and MLP size under "text_model.":
// token and position embeddings, the encoder layers, the final layer norm
// and the head, then the model's logit_scale [1] and logit_bias [1].
std::vector<PlannedTensor> siglip_text_tensors(const Geometry& geometry, std::string_view dtype,
                                            const TextGeometry& text = {});

}  // namespace tolva
