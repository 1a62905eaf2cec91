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
#include "tolva/models/finding.hpp"
#include "tolva/models/model_config.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva {

// A geometry key that config.json left out, and the reference default used for it.
struct DefaultedKey {
  std::string key;    // as the file would spell its path: "vision_config.patch_size", or "patch_size" at the top
  std::string value;  // the value used, as JSON would write it: "16", "1e-6", "true"
};

// config.json as read: the configuration with every absent key defaulted.
struct ModelConfigFile {
  ModelConfig config;
  std::vector<DefaultedKey> defaults;  // vision keys first, then text keys, each in the order of the key tables

  // Where the towers' keys live in the file: "vision_config." and
  // "text_config." for full models, "" for a vision tower saved alone.
  std::string vision_key_prefix() const;
  static constexpr std::string_view text_key_prefix() { return "text_config."; }
};

// A "model_type" that names none of the four layouts, or none at all where
// nothing else tells the layout.
struct ModelTypeError {
  std::optional<std::string> model_type;  // empty when the key is absent

  // One line without a final stop, naming the value found.
  std::string message() const;
};

// Why config.json cannot be used.
using ModelConfigError = std::variant<IoError, JsonError, ModelTypeError>;

// The error as a finding about config.json: `io`, `config-json` (the reader's
// rendering, with line and column) or `config-model-type`.
Finding model_config_finding(const ModelConfigError& error);

// Reads config.json from its bytes. The file is read twice: once for its
// syntax and "model_type" (which may come after the towers), then for the
// keys of that layout, whose values must have their types. Keys a layout does
// not have are skipped at any depth; nothing recurses.
std::expected<ModelConfigFile, ModelConfigError> read_model_config(std::span<const std::uint8_t> bytes);

// The same from an open regular file, read whole (mapped read-only when it
// is large); the descriptor is closed before this returns, on every path.
std::expected<ModelConfigFile, ModelConfigError> read_model_config(UniqueFd file);

}  // namespace tolva
