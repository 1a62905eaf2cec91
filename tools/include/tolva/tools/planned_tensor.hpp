#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolva {

// One tensor as the safetensors header describes it, without its data.
struct PlannedTensor {
  std::string name{};
  std::string dtype{};
  std::vector<std::uint64_t> shape{};  // outermost first; empty for a scalar

  friend bool operator==(const PlannedTensor&, const PlannedTensor&) = default;
};

// The product of the sizes (1 for a scalar, 0 if any size is 0), or nothing
// when it exceeds 64 bits.
std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape);

// Shapes as "[768, 3, 16, 16]"; "[]" for a scalar.
std::string shape_text(std::span<const std::uint64_t> shape);

}  // namespace tolva
