#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolva/tools/planned_tensor.hpp"
#include "tolva/tools/siglip_inventory.hpp"

namespace tolva {

// Sizes beyond 64 bits saturate, so that the header writer refuses them.
inline constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? saturated : product;
}

// The tensors of an inventory, all of one element type, in the order added.
class TensorList {
 public:
  explicit TensorList(std::string_view dtype) : dtype_(dtype) {}

  void add(std::string name, std::vector<std::uint64_t> shape) {
    tensors_.push_back(PlannedTensor{std::move(name), dtype_, std::move(shape)});
  }

  // Buffers hold integer positions, whatever the parameters' element type.
  void add_buffer(std::string name, std::vector<std::uint64_t> shape) {
    tensors_.push_back(
        PlannedTensor{std::move(name), std::string(position_ids_dtype), std::move(shape)});
  }

  // The sixteen tensors of one pre-norm encoder layer, in lookup order.
  void add_encoder_layer(const std::string& prefix, std::uint64_t hidden,
                         std::uint64_t intermediate) {
    for (const char* norm : {"layer_norm1", "layer_norm2"}) {
      add(prefix + "." + norm + ".weight", {hidden});
      add(prefix + "." + norm + ".bias", {hidden});
    }
    for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
      add(prefix + ".self_attn." + projection + ".weight", {hidden, hidden});
      add(prefix + ".self_attn." + projection + ".bias", {hidden});
    }
    add(prefix + ".mlp.fc1.weight", {intermediate, hidden});
    add(prefix + ".mlp.fc1.bias", {intermediate});
    add(prefix + ".mlp.fc2.weight", {hidden, intermediate});
    add(prefix + ".mlp.fc2.bias", {hidden});
  }

  std::vector<PlannedTensor> take() { return std::move(tensors_); }

 private:
  std::string dtype_;
  std::vector<PlannedTensor> tensors_;
};

}  // namespace tolva
