#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tolva/models/model_config.hpp"
#include "tolva/models/tower_layout.hpp"

namespace tolva {

// A tensor the architecture has, with the shape the configuration gives it.
// Both are views, valid while the visit that hands them out runs.
struct InventoryTensor {
  std::string_view name;
  std::span<const std::uint64_t> shape;
};

// A buffer that older saves include and that is fine when present.
struct KnownBuffer {
  std::string_view name;
  std::array<std::uint64_t, 2> shape{};
};

// Why a configuration has no inventory: a size beyond 64 bits (a dimension or
// a tensor's element count) or more encoder layers than kMaxEncoderLayers.
struct InventoryError {
  bool text_tower = false;  // which tower's keys cause it
  std::string message;      // "the shape of vision_model.head.probe overflows 64 bits"
};

// Every tensor a checkpoint of one configuration holds: the layout tables
// of its towers over their geometry. The tensors of each encoder layer are
// spelled out only as they are visited: a check then allocates nothing per tensor.
class TensorInventory {
 public:
  // Calls `visit(const InventoryTensor&)` for every parameter in inventory
  // order: the vision tower, then the text tower and logit_scale, logit_bias
  // for full models. A scalar's shape is empty; it may be stored as [1] too.
  template <class Visit>
  void for_each_parameter(Visit&& visit) const {
    using Target = std::remove_reference_t<Visit>;
    visit_parameters([](void* target, const InventoryTensor& tensor) { (*static_cast<Target*>(target))(tensor); },
                     const_cast<void*>(static_cast<const void*>(std::addressof(visit))));
  }
  std::uint64_t parameter_count() const;

  // position_ids [1, N], and [1, M] for the text tower of a full model; integer typed.
  const std::vector<KnownBuffer>& buffers() const { return buffers_; }
  const KnownBuffer* buffer_named(std::string_view name) const;

  std::uint64_t vision_sequence_length = 0;  // (image_size / patch_size)², or num_patches

 private:
  friend std::expected<TensorInventory, InventoryError> tensor_inventory(const ModelConfig& config);

  // One tower: its layout's tables over its geometry, whose sizes are known
  // to fit, each tensor's element count too.
  struct Tower {
    const TowerLayout* layout = nullptr;
    TowerGeometry geometry;
    bool pooling_head = false;
    bool classifier_head = false;
  };

  void visit_parameters(void (*call)(void*, const InventoryTensor&), void* target) const;

  std::array<Tower, 2> towers_{};
  std::uint8_t tower_count_ = 0;
  std::span<const TensorPattern> model_tensors_;  // after the towers: a full model's own
  std::vector<KnownBuffer> buffers_;
};

// The vision tower's tokens: num_patches for SigLIP2, otherwise
// (image_size / patch_size)² (0 when patch_size is 0); nothing when the square overflows.
std::optional<std::uint64_t> vision_sequence_length(const VisionTowerConfig& vision);

// Encoder layers beyond this many per tower are refused: no published model
// comes near it, and it bounds the inventory of an absurd configuration.
inline constexpr std::uint64_t kMaxEncoderLayers = 10'000;

// The inventory of the configuration. Sizes are computed with overflow checks;
// the first failure, in inventory order, is returned instead.
std::expected<TensorInventory, InventoryError> tensor_inventory(const ModelConfig& config);

}  // namespace tolva
