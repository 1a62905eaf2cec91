#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {

// Reads a header of the form that writers produce, in one pass that
// interprets each value as it goes: an object of tensors, each an object of
// exactly "dtype" (a known element type), "shape" and "data_offsets" (unsigned
// integers) in any order, plus an optional "__metadata__" object of strings or
// null, no escapes anywhere, any JSON white space between tokens. Such a
// header reads the same here as with HeaderParser. For anything else (another
// form, any fault) it returns false, the index's tables in no useful state,
// and the caller reads the text with HeaderParser instead, which finds the
// fault and its exact position.
class FastHeaderReader {
 public:
  // Outputs as HeaderParser::read's.
  static bool read(std::string_view text, TensorIndex& index, std::vector<std::uint64_t>& hashes);
};

}  // namespace tolva
