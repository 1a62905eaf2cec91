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

// The configuration file as read (config.json, or open_clip_config.json):
// the configuration with every absent key defaulted.
struct ModelConfigFile {
  ModelConfig config;
  std::vector<DefaultedKey> defaults;  // vision keys first, then text keys, each in the order of the key tables
  // open_clip: model_cfg.vision_cfg.image_size, which the trunk's architecture must agree with.
  std::optional<std::uint64_t> stated_image_size;
  // timm and open_clip: whether the trunk's architecture is one the table
  // knows; when not, the geometry the overrides leave open is the weights'.
  bool trunk_known = true;

  // Where the towers' keys live in the file: "vision_config." and
  // "text_config." for full models, "" for a vision tower saved alone;
  // timm's and open_clip's overrides of the trunk ("model_args.",
  // "model_cfg.vision_cfg.timm_model_kwargs.") and open_clip's "model_cfg.text_cfg.".
  std::string vision_key_prefix() const;
  std::string_view text_key_prefix() const;
  // "config.json" or "open_clip_config.json".
  std::string_view file_name() const;
};

// A "model_type" that names none of the four layouts, or none at all where
// nothing else tells the layout; for the other libraries' files, what is
// not a SigLIP model about them.
struct ModelTypeError {
  std::optional<std::string> model_type = std::nullopt;  // empty when the key is absent
  std::optional<std::string> reason = std::nullopt;      // the whole message, when it is not about model_type
  std::string key = "model_type";                        // the key it concerns

  // One line without a final stop, naming the value found.
  std::string message() const;
};

// Why the configuration file cannot be used.
using ModelConfigError = std::variant<IoError, JsonError, ModelTypeError>;

// The error as a finding about the configuration file: `io`, `config-json`
// (the reader's rendering, with line and column) or `config-model-type`.
Finding model_config_finding(const ModelConfigError& error, std::string_view file_name = "config.json");

// Reads config.json from its bytes. The file is read twice: once for its
// syntax and "model_type" (which may come after the towers), then for the
// keys of that layout, whose values must have their types. Keys a layout does
// not have are skipped at any depth; nothing recurses. A file with
// "architecture" and no "model_type" is timm's (read_timm_config).
std::expected<ModelConfigFile, ModelConfigError> read_model_config(std::span<const std::uint8_t> bytes);

// The same from an open regular file, read whole (mapped read-only when it
// is large); the descriptor is closed before this returns, on every path.
std::expected<ModelConfigFile, ModelConfigError> read_model_config(UniqueFd file);

// timm's config.json: the trunk named by "architecture", with "model_args"
// overrides, "num_classes" and "global_pool"; the image size of
// "pretrained_cfg.input_size" (or the legacy top-level "input_size") unless
// model_args sets img_size.
std::expected<ModelConfigFile, ModelConfigError> read_timm_config(std::span<const std::uint8_t> bytes);

// open_clip_config.json: the trunk named by model_cfg.vision_cfg.timm_model_name
// (overridden by vision_cfg.timm_model_kwargs), the text tower of
// model_cfg.text_cfg with open_clip's defaults, model_cfg.embed_dim as the text projection.
std::expected<ModelConfigFile, ModelConfigError> read_open_clip_config(std::span<const std::uint8_t> bytes);
std::expected<ModelConfigFile, ModelConfigError> read_open_clip_config(UniqueFd file);

}  // namespace tolva
