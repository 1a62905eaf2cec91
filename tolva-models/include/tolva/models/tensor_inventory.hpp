#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tolva/models/model_config.hpp"

namespace tolva {

// A tensor the architecture has, with the shape the configuration gives it.
struct InventoryTensor {
  std::string name;
  std::vector<std::uint64_t> shape;
};

// Every tensor a checkpoint of one configuration holds.
struct TensorInventory {
  // Parameters in inventory order: the vision tower, then the text tower and
  // logit_scale, logit_bias for full models.
  std::vector<InventoryTensor> parameters;
  // Buffers that older saves include and that are fine when present
  // (position_ids [1, N], and [1, M] for the text tower); integer typed.
  std::vector<InventoryTensor> buffers;
  std::uint64_t vision_sequence_length = 0;  // (image_size / patch_size)², or num_patches
};

// The vision tower's tokens: num_patches for SigLIP2, otherwise
// (image_size / patch_size)² (0 when patch_size is 0); nothing when the square overflows.
std::optional<std::uint64_t> vision_sequence_length(const VisionTowerConfig& vision);

// Encoder layers beyond this many per tower are refused: no published model
// comes near it, and it bounds the inventory of an absurd configuration.
inline constexpr std::uint64_t kMaxEncoderLayers = 10'000;

// Why a configuration has no inventory: a size beyond 64 bits (a dimension or
// a tensor's element count) or more encoder layers than kMaxEncoderLayers.
struct InventoryError {
  bool text_tower = false;  // which tower's keys cause it
  std::string message;      // "the shape of vision_model.head.probe overflows 64 bits"
};

// The inventory of the configuration. Sizes are computed with overflow checks;
// the first failure is returned instead.
std::expected<TensorInventory, InventoryError> tensor_inventory(const ModelConfig& config);

}  // namespace tolva
