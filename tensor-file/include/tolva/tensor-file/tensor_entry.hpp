#pragma once

#include <cstdint>
#include <string_view>

#include "tolva/tensor-file/element_type.hpp"

namespace tolva {

// One tensor of a parsed header. The name and the shape's sizes live in the
// index that holds the entry (the name often directly in the header text).
struct TensorEntry {
  std::string_view name;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t shape_begin = 0;  // into the index's shared list of sizes
  std::uint32_t shape_rank = 0;
  ElementType dtype = ElementType::BOOL;
  // An earlier entry of a name that the header gives again; present only when
  // the parse was asked to keep such entries. Lookups never find it.
  bool replaced = false;
};

}  // namespace tolva
