#pragma once

#include <cstdint>

namespace tolva {

// The vision encoder's geometry, as config.json states it. Fields in
// declaration order: the order of the array form and of the missing-field walk.
struct SiglipVisionConfig {
  std::uint64_t hidden_size = 0;
  std::uint64_t image_size = 0;
  std::uint64_t intermediate_size = 0;
  float layer_norm_eps = 0;
  std::uint64_t num_attention_heads = 0;
  std::uint64_t num_channels = 0;
  std::uint64_t num_hidden_layers = 0;
  std::uint64_t patch_size = 0;
};

std::uint64_t default_image_channels();

// The 32-bit float nearest to 1e-6 (bit pattern 0x358637BD).
float default_layer_norm_epsilon();

// image_size / patch_size, the remainder dropped. patch_size must not be 0.
std::uint64_t patch_grid(const SiglipVisionConfig& config);

// patch_grid squared; a square beyond 64 bits ends the run through the fatal report.
std::uint64_t sequence_length(const SiglipVisionConfig& config);

}  // namespace tolva
