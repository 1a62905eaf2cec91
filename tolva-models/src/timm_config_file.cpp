// timm's config.json: the vision tower named by "architecture".
#include <cstdint>
#include <optional>
#include <string>

#include "config_fields.hpp"
#include "timm_trunk.hpp"
#include "tolva/models/model_config_file.hpp"

namespace tolva {
namespace {

// The image side of an input_size [channels, height, width]; the height
// stands for both. Fewer than three sizes give none.
bool read_input_size(ConfigReader& reader, ConfigField<std::uint64_t>& out) {
  // seen is set before the value is read, so even a null counts for the duplicate check.
  if (out.seen) return reader.fail_without_position(duplicate_field_message("input_size"));
  out.seen = true;
  bool is_null = false;
  if (!reader.read_null(is_null)) return false;
  // null leaves the value empty while still marking the key seen.
  if (is_null) return true;
  const int b = reader.skip_whitespace();
  if (b == ConfigReader::kFailed) return false;
  // Anything other than an array start fails as a type error before read_record runs.
  if (b != '[') return reader.fail_wrong_type(config_types::kSequence);
  std::uint64_t count = 0;
  std::uint64_t height = 0;
  // The object visitor always fails; the byte check above has already rejected non-arrays.
  return reader.read_record(
      config_types::kSequence, [] { return false; },
      [&] {
        bool first = true;
        for (;;) {
          bool has = false;
          if (!reader.at_next_element(first, has)) return false;
          if (!has) break;
          std::uint64_t size = 0;
          if (!reader.read_u64(size, config_types::kSize)) return false;
          // The second size is the height: [3, 384, 384] sets height 384, and count reaches 3.
          if (count++ == 1) height = size;
        }
        // A list like [3, 384] counts 2, so the value stays empty even though the key was seen.
        if (count >= 3) out.value = height;
        return true;
      });
}

// The keys of pretrained_cfg that matter here (and their legacy places at the top).
struct PretrainedKeys {
  ConfigField<std::uint64_t> input_size;
  ConfigField<std::uint64_t> num_classes;
};

bool read_pretrained_key(ConfigReader& reader, const std::string& key, PretrainedKeys& out, bool& handled) {
  // handled tells the caller whether the value was consumed; when it is false the caller must skip
  // it.
  handled = true;
  if (key == "input_size") return read_input_size(reader, out.input_size);
  if (key == "num_classes") return read_config_field(reader, key, out.num_classes);
  handled = false;
  return true;
}

}  // namespace

std::expected<ModelConfigFile, ModelConfigError> read_timm_config(std::span<const std::uint8_t> bytes) {
  ConfigField<std::string> architecture;
  ConfigField<std::uint64_t> num_classes;
  ConfigField<std::string> global_pool;
  TrunkOverrides overrides;
  bool overrides_seen = false;
  PretrainedKeys pretrained;
  bool pretrained_seen = false;
  PretrainedKeys legacy;  // the pretrained fields flat at the top level

  ConfigReader reader{MemorySource(bytes)};
  // The colon is read once here for every top-level key; keys not named below are read as legacy
  // pretrained keys or skipped.
  const bool read = reader.read_object(config_types::kObject, [&](const std::string& key) {
    if (!reader.read_colon()) return false;
    if (key == "architecture") return read_config_field(reader, key, architecture);
    if (key == "num_classes") return read_config_field(reader, key, num_classes);
    if (key == "global_pool") return read_config_field(reader, key, global_pool);
    if (key == "model_args") {
      if (overrides_seen) return reader.fail_without_position(duplicate_field_message(key));
      overrides_seen = true;
      return read_trunk_overrides(reader, overrides);
    }
    if (key == "pretrained_cfg") {
      if (pretrained_seen) return reader.fail_without_position(duplicate_field_message(key));
      pretrained_seen = true;
      // Inner keys use the same handler as top-level legacy keys but fill a separate struct, so
      // both places can be compared afterwards.
      return read_config_object(reader, [&](const std::string& inner) {
        if (!reader.read_colon()) return false;
        bool handled = false;
        if (!read_pretrained_key(reader, inner, pretrained, handled)) return false;
        return handled || reader.skip_value();
      });
    }
    bool handled = false;
    if (!read_pretrained_key(reader, key, legacy, handled)) return false;
    return handled || reader.skip_value();
  });
  if (!read || !reader.read_end()) return std::unexpected(reader.take_error());
  // Without an architecture value no trunk can be resolved.
  if (!architecture.value) {
    return std::unexpected(ModelTypeError{.model_type = std::nullopt,
                                          .reason = "config.json has \"architecture\" but not as a string naming "
                                                    "a timm model",
                                          .key = "architecture"});
  }

  ModelConfigFile file;
  file.config.layout = CheckpointLayout::timm;
  // pretrained_cfg's input_size wins over a top-level one.
  const std::optional<std::uint64_t> image_size =
      pretrained.input_size.value ? pretrained.input_size.value : legacy.input_size.value;
  resolve_trunk(*architecture.value, overrides, global_pool.value, image_size, file);
  // resolve_trunk sets num_patches only for NaFlex trunks, which become siglip2_vision.
  file.config.architecture =
      file.config.vision.num_patches ? Architecture::siglip2_vision : Architecture::siglip_vision;
  // Precedence runs top-level num_classes, then pretrained_cfg, then the legacy top-level copy,
  // and finally 0, which is recorded in defaults.
  if (num_classes.value) {
    file.config.vision.num_classes = *num_classes.value;
  } else if (pretrained.num_classes.value || legacy.num_classes.value) {
    file.config.vision.num_classes = pretrained.num_classes.value.value_or(legacy.num_classes.value.value_or(0));
  } else {
    file.config.vision.num_classes = 0;
    file.defaults.push_back({"num_classes", "0"});
  }
  return file;
}

}  // namespace tolva
