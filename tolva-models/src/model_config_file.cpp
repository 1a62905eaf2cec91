/*
 * Reads a SigLIP or SigLIP2 config.json into a ModelConfigFile in two passes over the same bytes.
 * The first pass checks the whole document's syntax and learns model_type, and whether
 * vision_config and architecture are present; a document with architecture but neither of the
 * others is handed to read_timm_config. The second pass reads the tower keys named by a FieldSpec
 * table into RecordValues, skipping other keys and refusing duplicates. For a vision-only model
 * these keys are read at the top level, and for a full model inside vision_config and text_config.
 * Missing or null values then take the default-constructed config's values, each noted in
 * `defaults`.
 */
#include "tolva/models/model_config_file.hpp"

#include <array>
#include <string_view>

#include "tolva/json/float_text.hpp"
#include "tolva/json/json_number.hpp"
#include "tolva/json/json_reader.hpp"
#include "tolva/json/memory_source.hpp"
#include "tolva/json/unexpected_value.hpp"
#include "whole_file.hpp"
#include "tolva/text/quoted_text.hpp"

namespace tolva {
namespace {

using Reader = JsonReader<MemorySource>;

// Expected texts of type failures.
constexpr std::string_view kSizeType = "u64";
constexpr std::string_view kNumberType = "f64";
constexpr std::string_view kFlagType = "a boolean";
constexpr std::string_view kStringType = "a string";
constexpr std::string_view kTopRecord = "struct SiglipConfig";
constexpr std::string_view kVisionRecord = "struct SiglipVisionConfig";
constexpr std::string_view kTextRecord = "struct SiglipTextConfig";

// Picks the reader call for a field's value: read_u64, read_f64 or read_bool.
enum class FieldType : std::uint8_t { size, number, flag };

// A table entry such as {"hidden_size"} is a size that may not be null.
struct FieldSpec {
  std::string_view key;
  FieldType type = FieldType::size;
  bool nullable = false;  // null stands for "not set"
};

constexpr std::array<FieldSpec, 9> kSiglipVisionFields = {{
    {"hidden_size"}, {"intermediate_size"}, {"num_hidden_layers"}, {"num_attention_heads"}, {"num_channels"},
    {"image_size"}, {"patch_size"}, {"layer_norm_eps", FieldType::number}, {"vision_use_head", FieldType::flag},
}};
// SigLIP2 lists num_patches where SigLIP lists image_size.
constexpr std::array<FieldSpec, 9> kSiglip2VisionFields = {{
    {"hidden_size"}, {"intermediate_size"}, {"num_hidden_layers"}, {"num_attention_heads"}, {"num_channels"},
    {"patch_size"}, {"num_patches"}, {"layer_norm_eps", FieldType::number}, {"vision_use_head", FieldType::flag},
}};
// projection_size may be written as null: the text width is then used.
constexpr std::array<FieldSpec, 7> kTextFields = {{
    {"vocab_size"}, {"hidden_size"}, {"intermediate_size"}, {"num_hidden_layers"}, {"num_attention_heads"},
    {"max_position_embeddings"}, {"projection_size", FieldType::size, true},
}};
// values_ is a fixed array indexed by a field's table position, so this must be at least the
// length of the longest table.
constexpr std::size_t kMaxFields = 9;

// A null projection_size leaves seen true and set false: a repeat of the key is still a duplicate,
// yet the default is taken.
struct FieldValue {
  bool seen = false;  // the key occurred (a second occurrence is a duplicate)
  bool set = false;   // ... with a value (not null)
  std::uint64_t size = 0;
  double number = 0;
  bool flag = false;
};

// The values of one record (a tower's keys) as read so far.
class RecordValues {
 public:
  explicit RecordValues(std::span<const FieldSpec> fields) : fields_(fields) {}

  // Reads the value of `key` when the record has that key; `handled` says
  // whether it did. A key given twice fails before its value is read.
  bool read_key(Reader& reader, std::string_view key, bool& handled);

  // The value of `key`, or `fallback` with a note in `defaults` when it was not set.
  std::uint64_t size(std::string_view key, std::uint64_t fallback, std::string_view prefix,
                     std::vector<DefaultedKey>& defaults) const;
  double number(std::string_view key, double fallback, std::string_view prefix,
                std::vector<DefaultedKey>& defaults) const;
  bool flag(std::string_view key, bool fallback, std::string_view prefix, std::vector<DefaultedKey>& defaults) const;

 private:
  // The value of `key` when the file set one; nothing when it is absent or null.
  const FieldValue* set_value(std::string_view key) const {
    // A linear search over at most kMaxFields entries.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key == key) return values_[i].set ? &values_[i] : nullptr;
    }
    return nullptr;
  }

  std::span<const FieldSpec> fields_;
  std::array<FieldValue, kMaxFields> values_{};
};

// An unknown key returns true with `handled` false and its colon unread, so the caller can skip
// its value.
bool RecordValues::read_key(Reader& reader, std::string_view key, bool& handled) {
  std::size_t index = 0;
  while (index < fields_.size() && fields_[index].key != key) ++index;
  handled = index < fields_.size();
  if (!handled) return true;
  FieldValue& value = values_[index];
  // The duplicate is refused before the colon, so its value is never read.
  if (value.seen) return reader.fail_without_position(duplicate_field_message(fields_[index].key));
  if (!reader.read_colon()) return false;
  value.seen = true;
  // Only a nullable field checks for null; what any other field accepts is up to its typed read.
  if (fields_[index].nullable) {
    bool is_null = false;
    if (!reader.read_null(is_null)) return false;
    if (is_null) return true;
  }
  switch (fields_[index].type) {
    case FieldType::size:
      if (!reader.read_u64(value.size, kSizeType)) return false;
      break;
    case FieldType::number:
      if (!reader.read_f64(value.number, kNumberType)) return false;
      break;
    case FieldType::flag:
      if (!reader.read_bool(value.flag, kFlagType)) return false;
      break;
  }
  value.set = true;
  return true;
}

// Prefix "text_config." and key "vocab_size" are noted as "text_config.vocab_size", together with
// the value's text.
void note_default(std::vector<DefaultedKey>& defaults, std::string_view prefix, std::string_view key,
                  std::string value) {
  std::string path(prefix);
  path += key;
  defaults.push_back({std::move(path), std::move(value)});
}

std::uint64_t RecordValues::size(std::string_view key, std::uint64_t fallback, std::string_view prefix,
                                 std::vector<DefaultedKey>& defaults) const {
  if (const FieldValue* value = set_value(key)) return value->size;
  note_default(defaults, prefix, key, std::to_string(fallback));
  return fallback;
}

double RecordValues::number(std::string_view key, double fallback, std::string_view prefix,
                            std::vector<DefaultedKey>& defaults) const {
  if (const FieldValue* value = set_value(key)) return value->number;
  std::string text;
  // The fallback is noted in its float text form.
  append_float_text(text, fallback);
  note_default(defaults, prefix, key, std::move(text));
  return fallback;
}

bool RecordValues::flag(std::string_view key, bool fallback, std::string_view prefix,
                        std::vector<DefaultedKey>& defaults) const {
  if (const FieldValue* value = set_value(key)) return value->flag;
  note_default(defaults, prefix, key, fallback ? "true" : "false");
  return fallback;
}

// A tower's object: its keys read, every other key skipped. null stands for
// an absent object.
bool read_record(Reader& reader, std::string_view expected, RecordValues& values) {
  bool is_null = false;
  if (!reader.read_null(is_null)) return false;
  if (is_null) return true;
  return reader.read_object(expected, [&](const std::string& key) {
    bool handled = false;
    if (!values.read_key(reader, key, handled)) return false;
    // For a key not in the table, its colon and value are consumed here.
    return handled || (reader.read_colon() && reader.skip_value());
  });
}

// What the first reading learns: the layout's key and whether a vision_config object is there.
struct LayoutKeys {
  std::optional<std::string> model_type;
  bool has_vision_config = false;
  bool has_architecture = false;  // timm's "architecture"
};

// The first reading: the whole document for its syntax, "model_type" as a string.
bool read_layout_keys(Reader& reader, LayoutKeys& out) {
  // Only model_type is checked for duplicates in this pass; repeated tower objects are refused by
  // the second pass.
  const bool read = reader.read_object(kTopRecord, [&](const std::string& key) {
    if (key == "model_type" && out.model_type) return reader.fail_without_position(duplicate_field_message(key));
    if (!reader.read_colon()) return false;
    if (key == "model_type") {
      std::string value;
      if (!reader.read_string(value, kStringType)) return false;
      out.model_type = std::move(value);
      return true;
    }
    if (key == "architecture") out.has_architecture = true;
    if (key == "vision_config") {
      // Peeks at the value's first byte: a value starting with 'n' (null) does not count as a
      // vision_config, and any other value does. The value is then skipped whole.
      const int b = reader.skip_whitespace();
      if (b == Reader::kFailed) return false;
      out.has_vision_config = out.has_vision_config || b != 'n';
    }
    return reader.skip_value();
  });
  // After the object, the reader must also reach the document's end for the reading to succeed.
  return read && reader.read_end();
}

// No model_type but a non-null vision_config reads as full SigLIP. Having neither gives an error
// with no type, which message() words as a missing key.
std::expected<Architecture, ModelTypeError> architecture_of(const LayoutKeys& keys) {
  if (!keys.model_type) {
    if (keys.has_vision_config) return Architecture::siglip;
    return std::unexpected(ModelTypeError{});
  }
  const std::string& type = *keys.model_type;
  if (type == "siglip") return Architecture::siglip;
  if (type == "siglip_vision_model") return Architecture::siglip_vision;
  if (type == "siglip2") return Architecture::siglip2;
  if (type == "siglip2_vision_model") return Architecture::siglip2_vision;
  return std::unexpected(ModelTypeError{.model_type = type});
}

bool is_full_model(Architecture architecture) {
  return architecture == Architecture::siglip || architecture == Architecture::siglip2;
}

bool is_siglip2(Architecture architecture) {
  return architecture == Architecture::siglip2 || architecture == Architecture::siglip2_vision;
}

VisionTowerConfig vision_config_of(const RecordValues& values, bool siglip2, std::string_view prefix,
                                   std::vector<DefaultedKey>& defaults) {
  // A default-constructed config supplies every fallback value.
  const VisionTowerConfig reference;
  VisionTowerConfig c;
  c.hidden_size = values.size("hidden_size", reference.hidden_size, prefix, defaults);
  c.intermediate_size = values.size("intermediate_size", reference.intermediate_size, prefix, defaults);
  c.num_hidden_layers = values.size("num_hidden_layers", reference.num_hidden_layers, prefix, defaults);
  c.num_attention_heads = values.size("num_attention_heads", reference.num_attention_heads, prefix, defaults);
  c.num_channels = values.size("num_channels", reference.num_channels, prefix, defaults);
  if (siglip2) {
    c.image_size.reset();
  } else {
    // image_size is read only for SigLIP; SigLIP2 has num_patches instead, which falls back to
    // kDefaultNumPatches.
    c.image_size = values.size("image_size", *reference.image_size, prefix, defaults);
  }
  c.patch_size = values.size("patch_size", reference.patch_size, prefix, defaults);
  if (siglip2) c.num_patches = values.size("num_patches", kDefaultNumPatches, prefix, defaults);
  c.layer_norm_eps = values.number("layer_norm_eps", reference.layer_norm_eps, prefix, defaults);
  c.use_head = values.flag("vision_use_head", reference.use_head, prefix, defaults);
  return c;
}

TextTowerConfig text_config_of(const RecordValues& values, std::vector<DefaultedKey>& defaults) {
  // The prefix is fixed because only full models have a text tower, and theirs sits under
  // text_config.
  constexpr std::string_view prefix = "text_config.";
  const TextTowerConfig reference;
  TextTowerConfig c;
  c.vocab_size = values.size("vocab_size", reference.vocab_size, prefix, defaults);
  c.hidden_size = values.size("hidden_size", reference.hidden_size, prefix, defaults);
  c.intermediate_size = values.size("intermediate_size", reference.intermediate_size, prefix, defaults);
  c.num_hidden_layers = values.size("num_hidden_layers", reference.num_hidden_layers, prefix, defaults);
  c.num_attention_heads = values.size("num_attention_heads", reference.num_attention_heads, prefix, defaults);
  c.max_position_embeddings =
      values.size("max_position_embeddings", reference.max_position_embeddings, prefix, defaults);
  // The projection follows the text width unless it is set.
  c.projection_size = values.size("projection_size", c.hidden_size, prefix, defaults);
  return c;
}

// Full models nest vision keys in vision_config; vision-only models have them at the top level,
// which is where the second pass reads them.
std::string vision_prefix(Architecture architecture) { return is_full_model(architecture) ? "vision_config." : ""; }

}  // namespace

std::string ModelConfigFile::vision_key_prefix() const {
  switch (config.layout) {
    case CheckpointLayout::transformers:
      return vision_prefix(config.architecture);
    case CheckpointLayout::open_clip:
      return "model_cfg.vision_cfg.timm_model_kwargs.";
    case CheckpointLayout::timm:
      return "model_args.";
  }
  return "";
}

std::string_view ModelConfigFile::text_key_prefix() const {
  return config.layout == CheckpointLayout::open_clip ? "model_cfg.text_cfg." : "text_config.";
}

std::string_view ModelConfigFile::file_name() const {
  return config.layout == CheckpointLayout::open_clip ? "open_clip_config.json" : "config.json";
}

// A stated reason overrides both built messages.
std::string ModelTypeError::message() const {
  if (reason) return *reason;
  if (!model_type) return "config.json has no \"model_type\" and no \"vision_config\" to tell its layout";
  return "model_type " + quoted(*model_type) +
         " is not a SigLIP layout (expected \"siglip\", \"siglip_vision_model\", \"siglip2\" or "
         "\"siglip2_vision_model\")";
}

// Chooses the finding code by the error's variant: IoError, JsonError or, failing both,
// ModelTypeError, the only one that also names a key.
Finding model_config_finding(const ModelConfigError& error, std::string_view file_name) {
  Finding finding;
  finding.file = std::string(file_name);
  if (const auto* io = std::get_if<IoError>(&error)) {
    finding.code = FindingCode::io;
    finding.message = "cannot read " + std::string(file_name) + ": ";
    io->render_short(finding.message);
  } else if (const auto* json = std::get_if<JsonError>(&error)) {
    finding.code = FindingCode::config_json;
    finding.message = json->to_string();
  } else {
    finding.code = FindingCode::config_model_type;
    finding.message = std::get<ModelTypeError>(error).message();
    finding.key = std::get<ModelTypeError>(error).key;
  }
  return finding;
}

// Two passes are needed because the architecture decides which table is used and where tower keys
// are read, and model_type may come after those keys in the object.
std::expected<ModelConfigFile, ModelConfigError> read_model_config(std::span<const std::uint8_t> bytes) {
  LayoutKeys layout_keys;
  {
    Reader reader{MemorySource(bytes)};
    if (!read_layout_keys(reader, layout_keys)) return std::unexpected(reader.take_error());
  }
  // Only a top-level architecture, with no model_type and no non-null vision_config, selects
  // timm's layout.
  if (!layout_keys.model_type && !layout_keys.has_vision_config && layout_keys.has_architecture) {
    return read_timm_config(bytes);
  }
  const auto architecture = architecture_of(layout_keys);
  if (!architecture) return std::unexpected(architecture.error());

  const bool full = is_full_model(*architecture);
  const bool siglip2 = is_siglip2(*architecture);
  RecordValues vision(siglip2 ? std::span<const FieldSpec>(kSiglip2VisionFields) : kSiglipVisionFields);
  RecordValues text(kTextFields);
  bool vision_seen = false;
  bool text_seen = false;

  Reader reader{MemorySource(bytes)};
  const bool read = reader.read_object(kTopRecord, [&](const std::string& key) {
    // A vision-only model's tower keys sit at the top level; keys the table lacks fall through and
    // are skipped.
    if (!full) {
      bool handled = false;
      if (!vision.read_key(reader, key, handled)) return false;
      if (handled) return true;
    } else if (key == "vision_config" || key == "text_config") {
      const bool is_vision = key == "vision_config";
      bool& seen = is_vision ? vision_seen : text_seen;
      // A second vision_config or text_config is refused before its value is read.
      if (seen) return reader.fail_without_position(duplicate_field_message(key));
      seen = true;
      return reader.read_colon() &&
             read_record(reader, is_vision ? kVisionRecord : kTextRecord, is_vision ? vision : text);
    }
    return reader.read_colon() && reader.skip_value();
  });
  // Syntax passed the first reading, but typed values are first checked here, so this pass can
  // still fail.
  if (!read || !reader.read_end()) return std::unexpected(reader.take_error());

  ModelConfigFile file;
  file.config.architecture = *architecture;
  file.config.vision = vision_config_of(vision, siglip2, vision_prefix(*architecture), file.defaults);
  // Only full models get a text tower; for the others config.text is not set here.
  if (full) file.config.text = text_config_of(text, file.defaults);
  return file;
}

std::expected<ModelConfigFile, ModelConfigError> read_model_config(UniqueFd file) {
  // The bytes are loaded whole and parsed from memory; a failed load returns its error as it is.
  auto whole = WholeFile::load(std::move(file));
  if (!whole) return std::unexpected(whole.error());
  return read_model_config(whole->bytes());
}

}  // namespace tolva
