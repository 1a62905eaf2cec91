#pragma once

#include <expected>

#include "tolva/json/json_error.hpp"
#include "tolva/json/unique_fd.hpp"
#include "tolva/models/siglip_vision_config.hpp"

namespace tolva {

// The top-level record of config.json; only `vision_config` is read.
struct SiglipConfigFile {
  SiglipVisionConfig vision_config;

  // Reads the record from an open file in one pass, from its first byte to its
  // end. Takes the descriptor and closes it before returning, on every path.
  static std::expected<SiglipConfigFile, JsonError> read(UniqueFd file);
};

}  // namespace tolva
