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

// TensorIndex::parse_header, with the choice of header reader. TensorIndex::parse
// is this with the whole file as `head`.
std::expected<TensorIndex, TensorFileError> parse_tensor_index(std::span<const std::uint8_t> head,
                                                               std::uint64_t file_size, const HeaderParseOptions& options,
                                                               HeaderReading reading);

inline std::expected<TensorIndex, TensorFileError> parse_tensor_index(std::span<const std::uint8_t> file,
                                                                      const HeaderParseOptions& options,
                                                                      HeaderReading reading) {
  return parse_tensor_index(file, file.size(), options, reading);
}

}  // namespace tolva
