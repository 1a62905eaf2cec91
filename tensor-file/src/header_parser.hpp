#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tolva/json/json_error.hpp"
#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {

// Reads any header text (already known to be UTF-8) into an index's tables,
// with the exact failures and positions of the JSON reader: the metadata as it
// is read, the tensor members first whole and then, once the closing brace is
// reached, interpreted in document order. The entries come out in document
// order, repetitions included, with their names' hashes in `hashes`.
class HeaderParser {
 public:
  static std::optional<JsonError> read(std::string_view text, TensorIndex& index, std::vector<std::uint64_t>& hashes);
};

}  // namespace tolva
