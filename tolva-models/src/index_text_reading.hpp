#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "tolva/json/json_error.hpp"
#include "tolva/models/safetensors_index_file.hpp"

namespace tolva {

enum class IndexReading {
  fast_where_it_can,  // the one-pass reader, the exact one where it gives up
  exact_only,         // the exact reader alone: what tests compare the fast one with
};

// The index from its text, which `owner` keeps alive as long as the index
// that views it.
std::expected<SafetensorsIndexFile, JsonError> read_index_text(std::shared_ptr<const void> owner, std::string_view text,
                                                               IndexReading reading = IndexReading::fast_where_it_can);

}  // namespace tolva
