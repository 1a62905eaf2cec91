#pragma once

#include <optional>
#include <string_view>

#include "tolva/json/json_error.hpp"
#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {

// Reads the header text (already known to be UTF-8) into an index's tables:
// the metadata as it is read, the tensor members first whole and then, once the
// closing brace is reached, interpreted in document order. The entries come out
// unsorted and unchecked.
class HeaderParser {
 public:
  static std::optional<JsonError> read(std::string_view text, const HeaderParseOptions& options, TensorIndex& index);

  // Sorts the entries into data order and builds the name table (replaced
  // entries stay out of it).
  static void sort_and_index(TensorIndex& index);
};

}  // namespace tolva
