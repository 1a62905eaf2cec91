#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tolva/tensor-file/element_type.hpp"

namespace tolva {

// One tensor as a lookup hands it out: its own copy of the shape and a view of
// its bytes in the mapping, valid while the index it came from lives.
struct TensorDescriptor {
  ElementType dtype;
  std::vector<std::uint64_t> shape;
  std::span<const std::uint8_t> data;
};

}  // namespace tolva
