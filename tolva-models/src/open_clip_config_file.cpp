// open_clip_config.json: {"model_cfg": {...}, "preprocess_cfg": {...}}.
#include <cstdint>
#include <optional>
#include <string>

#include "config_fields.hpp"
#include "timm_trunk.hpp"
#include "tolva/json/float_text.hpp"
#include "tolva/models/model_config_file.hpp"
#include "tolva/models/trunk_architecture.hpp"
#include "tolva/text/quoted_text.hpp"
#include "whole_file.hpp"

namespace tolva {
namespace {

constexpr std::string_view kFileName = "open_clip_config.json";
// Prefix for the recorded paths of defaulted text keys: an absent "width" is reported as
// "model_cfg.text_cfg.width".
constexpr std::string_view kTextPrefix = "model_cfg.text_cfg.";

// Fields gathered from model_cfg.vision_cfg; keys not listed in read_vision are skipped.
struct VisionKeys {
  ConfigField<std::string> timm_model_name;
  ConfigField<std::uint64_t> image_size;
  ConfigField<std::string> timm_pool;
  ConfigField<std::string> timm_proj;
  TrunkOverrides overrides;
  // Set on the first timm_model_kwargs so that a second one is refused as a duplicate.
  bool overrides_seen = false;
};

// open_clip's CLIPTextCfg: the defaults of its dataclass stand for absent keys.
struct TextKeys {
  ConfigField<std::uint64_t> context_length;
  ConfigField<std::uint64_t> vocab_size;
  ConfigField<std::uint64_t> width;
  ConfigField<std::uint64_t> heads;
  ConfigField<std::uint64_t> layers;
  ConfigField<double> mlp_ratio;
  ConfigField<bool> proj_bias;
  ConfigField<std::string> proj_type;
  ConfigField<std::string> hf_model_name;
};

struct ModelKeys {
  ConfigField<std::uint64_t> embed_dim;
  ConfigField<double> init_logit_bias;
  ConfigField<bool> custom_text;
  VisionKeys vision;
  // The seen flags refuse a second vision_cfg or text_cfg object.
  bool vision_seen = false;
  TextKeys text;
  bool text_seen = false;
};

bool read_vision(ConfigReader& reader, VisionKeys& out) {
  return read_config_object(reader, [&](const std::string& key) {
    // The colon is read before dispatch, so every branch, skip_value included, starts at the
    // value.
    if (!reader.read_colon()) return false;
    if (key == "timm_model_name") return read_config_field(reader, key, out.timm_model_name);
    if (key == "image_size") return read_config_field(reader, key, out.image_size);
    if (key == "timm_pool") return read_config_field(reader, key, out.timm_pool);
    if (key == "timm_proj") return read_config_field(reader, key, out.timm_proj);
    if (key == "timm_model_kwargs") {
      if (out.overrides_seen) return reader.fail_without_position(duplicate_field_message(key));
      out.overrides_seen = true;
      // The overrides object is handed whole to read_trunk_overrides, which fills `out.overrides`.
      return read_trunk_overrides(reader, out.overrides);
    }
    return reader.skip_value();
  });
}

bool read_text(ConfigReader& reader, TextKeys& out) {
  return read_config_object(reader, [&](const std::string& key) {
    if (!reader.read_colon()) return false;
    if (key == "context_length") return read_config_field(reader, key, out.context_length);
    if (key == "vocab_size") return read_config_field(reader, key, out.vocab_size);
    if (key == "width") return read_config_field(reader, key, out.width);
    if (key == "heads") return read_config_field(reader, key, out.heads);
    if (key == "layers") return read_config_field(reader, key, out.layers);
    if (key == "mlp_ratio") return read_config_field(reader, key, out.mlp_ratio);
    if (key == "proj_bias") return read_config_field(reader, key, out.proj_bias);
    if (key == "proj_type") return read_config_field(reader, key, out.proj_type);
    if (key == "hf_model_name") return read_config_field(reader, key, out.hf_model_name);
    return reader.skip_value();
  });
}

bool read_model(ConfigReader& reader, ModelKeys& out) {
  return read_config_object(reader, [&](const std::string& key) {
    if (!reader.read_colon()) return false;
    if (key == "embed_dim") return read_config_field(reader, key, out.embed_dim);
    if (key == "init_logit_bias") return read_config_field(reader, key, out.init_logit_bias);
    if (key == "custom_text") return read_config_field(reader, key, out.custom_text);
    // Both nested configs share one duplicate check; `seen` aliases the matching flag, so the
    // right object's reader runs only once.
    if (key == "vision_cfg" || key == "text_cfg") {
      const bool vision = key == "vision_cfg";
      bool& seen = vision ? out.vision_seen : out.text_seen;
      if (seen) return reader.fail_without_position(duplicate_field_message(key));
      seen = true;
      return vision ? read_vision(reader, out.vision) : read_text(reader, out.text);
    }
    return reader.skip_value();
  });
}

// Returns the field's value when it has one. Otherwise it records the full key path with the
// default's text and returns the fallback. For example, an absent "heads" records
// {"model_cfg.text_cfg.heads", "8"} and yields 8.
template <class T>
T value_or_default(const ConfigField<T>& field, T fallback, std::string_view key, std::string text,
                   std::vector<DefaultedKey>& defaults) {
  if (field.value) return *field.value;
  defaults.push_back({std::string(kTextPrefix) + std::string(key), std::move(text)});
  return fallback;
}

// Formats a double with append_float_text, so a recorded float default reads as the writer of
// numbers would print it.
std::string number_text(double value) {
  std::string text;
  append_float_text(text, value);
  return text;
}

// Builds a refusal with no model type, giving the reason and the key that decided it.
ModelTypeError not_siglip(std::string reason, std::string key) {
  return ModelTypeError{.model_type = std::nullopt, .reason = std::move(reason), .key = std::move(key)};
}

}  // namespace

// Reads only model_cfg from the top-level object and skips every other key. It then checks, in
// order, for a timm vision tower, no Hugging Face text tower, custom_text and embed_dim; the first
// failed check is returned.
std::expected<ModelConfigFile, ModelConfigError> read_open_clip_config(std::span<const std::uint8_t> bytes) {
  ModelKeys model;
  bool model_seen = false;
  ConfigReader reader{MemorySource(bytes)};
  const bool read = reader.read_object(config_types::kObject, [&](const std::string& key) {
    if (!reader.read_colon()) return false;
    if (key != "model_cfg") return reader.skip_value();
    if (model_seen) return reader.fail_without_position(duplicate_field_message(key));
    model_seen = true;
    return read_model(reader, model);
  });
  // read_end refuses anything after the object; either failure hands back the reader's own error.
  if (!read || !reader.read_end()) return std::unexpected(reader.take_error());

  const VisionKeys& vision = model.vision;
  if (!vision.timm_model_name.value) {
    return std::unexpected(not_siglip(std::string(kFileName) +
                                          " names no timm vision tower (model_cfg.vision_cfg.timm_model_name): "
                                          "its vision tower is not a SigLIP one",
                                      "model_cfg.vision_cfg.timm_model_name"));
  }
  // An empty hf_model_name counts as absent.
  if (model.text.hf_model_name.value && !model.text.hf_model_name.value->empty()) {
    return std::unexpected(not_siglip("model_cfg.text_cfg.hf_model_name " + quoted(*model.text.hf_model_name.value) +
                                          " is a Hugging Face text tower, not a SigLIP one",
                                      "model_cfg.text_cfg.hf_model_name"));
  }
  // An absent custom_text counts as false and is refused.
  if (!model.custom_text.value.value_or(false)) {
    return std::unexpected(not_siglip("model_cfg.custom_text is not true: the text tower is a CLIP one, at the top "
                                      "level, not SigLIP's under \"text.\"",
                                      "model_cfg.custom_text"));
  }
  if (!model.embed_dim.value) {
    return std::unexpected(not_siglip("model_cfg.embed_dim is missing: open_clip needs the width of the embeddings",
                                      "model_cfg.embed_dim"));
  }

  ModelConfigFile file;
  file.config.layout = CheckpointLayout::open_clip;
  std::optional<std::string> pool = vision.timm_pool.value;
  // Keyed on `seen`, not on the value: only a key that never appeared is given "avg" and recorded
  // as defaulted.
  if (!vision.timm_pool.seen) {
    pool = "avg";
    file.defaults.push_back({"model_cfg.vision_cfg.timm_pool", "\"avg\""});
  }
  // resolve_trunk fills the vision side of `file` from the timm name, its overrides and the pool.
  resolve_trunk(*vision.timm_model_name.value, vision.overrides, pool, std::nullopt, file);
  // A trunk that resolved a patch count is treated as SigLIP 2; otherwise it is SigLIP.
  file.config.architecture = file.config.vision.num_patches ? Architecture::siglip2 : Architecture::siglip;
  // NaFlex: the image size only picks the grid of patches at run time.
  if (!file.config.vision.num_patches) file.stated_image_size = vision.image_size.value;

  const TextKeys& t = model.text;
  std::vector<DefaultedKey>& defaults = file.defaults;
  TextTowerConfig text;
  // Each absent text key takes the default written beside it, and each such key is recorded in
  // file.defaults.
  text.max_position_embeddings = value_or_default<std::uint64_t>(t.context_length, 77, "context_length", "77", defaults);
  text.vocab_size = value_or_default<std::uint64_t>(t.vocab_size, 49408, "vocab_size", "49408", defaults);
  text.hidden_size = value_or_default<std::uint64_t>(t.width, 512, "width", "512", defaults);
  text.num_attention_heads = value_or_default<std::uint64_t>(t.heads, 8, "heads", "8", defaults);
  text.num_hidden_layers = value_or_default<std::uint64_t>(t.layers, 12, "layers", "12", defaults);
  const double ratio = value_or_default<double>(t.mlp_ratio, 4.0, "mlp_ratio", number_text(4.0), defaults);
  // When mlp_width gives no value, intermediate_size is 0. Otherwise it is derived from the width
  // and the ratio, by default 512 and 4.0.
  text.intermediate_size = mlp_width(text.hidden_size, ratio).value_or(0);
  const bool proj_bias = value_or_default<bool>(t.proj_bias, false, "proj_bias", "false", defaults);
  // embed_dim was checked above, so this dereference follows a present value.
  text.projection_size = *model.embed_dim.value;
  // proj_type "none" drops the projection. Any other value, or none at all, falls to proj_bias:
  // true gives linear, while false or absent gives bare.
  if (t.proj_type.value && *t.proj_type.value == "none") {
    text.projection = TextProjectionForm::none;
  } else {
    text.projection = proj_bias ? TextProjectionForm::linear : TextProjectionForm::bare;
  }
  file.config.text = text;
  // Only the presence of init_logit_bias is kept, not its value.
  file.config.logit_bias = model.init_logit_bias.value.has_value();
  return file;
}

std::expected<ModelConfigFile, ModelConfigError> read_open_clip_config(UniqueFd file) {
  // A load failure is returned as the error; on success the bytes go to the span overload.
  auto whole = WholeFile::load(std::move(file));
  if (!whole) return std::unexpected(whole.error());
  return read_open_clip_config(whole->bytes());
}

}  // namespace tolva
