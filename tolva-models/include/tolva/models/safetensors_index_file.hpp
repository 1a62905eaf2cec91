#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tolva/json/json_error.hpp"
#include "tolva/json/unique_fd.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva {

// One member of "weight_map": a tensor and the shard file that holds it.
struct WeightMapEntry {
  std::string tensor;
  std::string shard;
};

// model.safetensors.index.json: {"metadata": {"total_size": N}, "weight_map": {"tensor": "shard", ...}}.
struct SafetensorsIndexFile {
  std::optional<std::uint64_t> total_size;  // absent when the metadata does not give it
  std::vector<WeightMapEntry> weight_map;   // in the file's order

  static constexpr std::string_view kFileName = "model.safetensors.index.json";
};

// Reads the index from its bytes with the JSON reader core. "weight_map" is
// required and maps each tensor once to a plain file name (not empty, no "/",
// not "." or "..", no NUL): a shard is always a file of the model directory.
// "total_size" is a non-negative integer (an integral float is accepted) or
// null; other keys are skipped.
std::expected<SafetensorsIndexFile, JsonError> read_safetensors_index(std::span<const std::uint8_t> bytes);

// The same from an open regular file, read whole (mapped read-only when it
// is large); the descriptor is closed before this returns.
std::expected<SafetensorsIndexFile, std::variant<IoError, JsonError>> read_safetensors_index(UniqueFd file);

}  // namespace tolva
