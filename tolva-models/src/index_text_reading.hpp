#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "tolva/json/json_error.hpp"
#include "tolva/models/safetensors_index_file.hpp"
#include "tolva/tensor-file/reader_choice.hpp"

namespace tolva {

// The index from its text, which `owner` keeps alive as long as the index
// that views it.
std::expected<SafetensorsIndexFile, JsonError> read_index_text(std::shared_ptr<const void> owner, std::string_view text,
                                                               ReaderChoice reading = ReaderChoice::fast_where_it_can);

}  // namespace tolva
