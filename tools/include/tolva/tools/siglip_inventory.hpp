#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tolva/tools/config_layout.hpp"
#include "tolva/tools/geometry.hpp"
#include "tolva/tools/planned_tensor.hpp"

namespace tolva {

// Element type of the known buffers "...embeddings.position_ids".
inline constexpr std::string_view position_ids_dtype = "I64";

// Tokens of the vision tower: (image_size / patch_size)^2 for SigLIP, the
// geometry's num_patches for SigLIP2 when it is set. Saturates at 2^64 - 1.
std::uint64_t sequence_length(const Geometry& geometry, ConfigLayout layout);

// Every tensor a vision tower of this geometry and layout needs, in the order
// a validator looks them up: patch embedding [H, C, p, p] (SigLIP2: the
// linear [H, C·p·p]) and bias [H], position embedding [S, H], sixteen
// tensors per encoder layer, the final layer norm and, when the geometry
// uses it, the attention-pooling head. With `position_ids` the buffer
// "vision_model.embeddings.position_ids" [1, S] (I64) follows the position
// embedding, as older saves hold it.
// A size beyond 64 bits (S or 3·H of an absurd geometry) is saturated at
// 2^64 - 1, which the header writer then refuses as an overflow unless the
// tensor is empty anyway; a patch size of 0 gives S = 0.
std::vector<PlannedTensor> vision_tensors(const Geometry& geometry, ConfigLayout layout,
                                          std::string_view dtype, bool position_ids = false);

// The SigLIP vision tower.
std::vector<PlannedTensor> siglip_vision_tensors(const Geometry& geometry, std::string_view dtype);

// The text tower under "text_model." with the sizes text_sizes() resolves:
// token [V, H] and position [M, H] embeddings (with `position_ids`, the
// buffer "text_model.embeddings.position_ids" [1, M] after them), the
// encoder layers, the final layer norm and the head [Q, H] and [Q], then the
// model's logit_scale [1] and logit_bias [1].
std::vector<PlannedTensor> siglip_text_tensors(const Geometry& geometry, std::string_view dtype,
                                               const TextGeometry& text = {},
                                               bool position_ids = false);

}  // namespace tolva
