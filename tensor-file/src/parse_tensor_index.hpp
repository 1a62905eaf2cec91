#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "tolva/tensor-file/reader_choice.hpp"
#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva {

// TensorIndex::parse_header, with the choice of header reader. TensorIndex::parse
// is this with the whole file as `head`.
std::expected<TensorIndex, TensorFileError> parse_tensor_index(std::span<const std::uint8_t> head,
                                                               std::uint64_t file_size, const HeaderParseOptions& options,
                                                               ReaderChoice reading);

inline std::expected<TensorIndex, TensorFileError> parse_tensor_index(std::span<const std::uint8_t> file,
                                                                      const HeaderParseOptions& options,
                                                                      ReaderChoice reading) {
  return parse_tensor_index(file, file.size(), options, reading);
}

}  // namespace tolva
