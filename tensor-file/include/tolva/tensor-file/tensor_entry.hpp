#pragma once

#include <cstdint>

#include "tolva/tensor-file/element_type.hpp"

namespace tolva {

// One tensor of a parsed header, 32 bytes: a header near the size limit lists
// over a million of them. Its name and shape are read through the index that
// holds it (TensorIndex::name, TensorIndex::shape); the fields between the
// offsets and the element type are that index's own bookkeeping.
struct TensorEntry {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t name_at = 0;             // offset in the header text, or number of a decoded name
  std::uint32_t name_size : 27 = 0;      // header texts are below 2^27 bytes
  std::uint32_t name_is_decoded : 1 = 0;  // the header spelled the name with escapes
  std::uint32_t name_repeated : 1 = 0;   // listed among the index's repeated names
  std::uint32_t size_fault : 2 = 0;      // a SizeFault, found while the shape was read
  std::uint32_t shape_at = 0;            // offset in the header text, just after the shape's '['
  ElementType dtype = ElementType::BOOL;
  // An earlier entry of a name that the header gives again; present only when
  // the parse was asked to keep such entries. Lookups never find it.
  bool replaced = false;
};

static_assert(sizeof(TensorEntry) == 32);

}  // namespace tolva
