/*
 * Gives the fallback channel count and layer norm epsilon for a SigLIP vision config, plus the
 * patch grid side (image_size / patch_size) and its square as the token count, multiplied with
 * checked_mul.
 */
#include "tolva/models/siglip_vision_config.hpp"

#include <bit>

#include "tolva/models/fatal_error.hpp"

namespace tolva {

std::uint64_t default_image_channels() { return 3; }

float default_layer_norm_epsilon() { return std::bit_cast<float>(std::uint32_t{0x358637BD}); }

std::uint64_t patch_grid(const SiglipVisionConfig& config) { return config.image_size / config.patch_size; }

std::uint64_t sequence_length(const SiglipVisionConfig& config) {
  const std::uint64_t grid = patch_grid(config);
  return checked_mul(grid, grid);
}

}  // namespace tolva
