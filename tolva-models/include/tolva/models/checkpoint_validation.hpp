#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "tolva/models/model_error.hpp"
#include "tolva/models/siglip_vision_config.hpp"
#include "tolva/tensor-file/tensor_shape.hpp"

namespace tolva {

// Checks one required tensor: present, with exactly the expected shape.
using RequireShape =
    std::function<std::expected<void, ModelError>(std::string_view name, std::span<const std::uint64_t> expected)>;

// The configuration's sanity test, then one `require` per tensor of a vision
// tower of this geometry, in a fixed order: embeddings, every encoder layer,
// the final norm and the attention-pooling head, 16 × (layers + 1) in all.
// Stops at the first failure. Size products that overflow end the run through
// the fatal report.
std::expected<void, ModelError> validate_vision_tower(const SiglipVisionConfig& config, const RequireShape& require);

// "<name> has shape [a, b], expected [c, d]" when the two differ.
std::expected<void, ModelError> compare_shape(std::string_view name, std::span<const std::uint64_t> observed,
                                              std::span<const std::uint64_t> expected);
// The same, reading the observed sizes from the header text in place.
std::expected<void, ModelError> compare_header_shape(std::string_view name, const TensorShape& observed,
                                                     std::span<const std::uint64_t> expected);

}  // namespace tolva
