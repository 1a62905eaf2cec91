#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {

enum class HeaderReading : std::uint8_t {
  FastWhereItCan,  // the one-pass reader first, the exact one for anything it does not take
  ExactOnly,       // the exact reader alone: what the fast one must agree with
};

// TensorIndex::parse, with the choice of header reader.
std::expected<TensorIndex, TensorFileError> parse_tensor_index(std::span<const std::uint8_t> file,
                                                               const HeaderParseOptions& options, HeaderReading reading);

}  // namespace tolva
