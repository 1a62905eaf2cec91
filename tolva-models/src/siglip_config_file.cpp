/*
 * Parses a SigLIP config.json from a file descriptor into a SiglipConfigFile, keeping only the
 * "vision_config" member and skipping every other key. Each record may come as a JSON object or as
 * a positional array. read_record gets one visitor for each form, and both visitors fill the same
 * state (result, or a VisionFields) that is turned into output only after read_record succeeds. A
 * vision field's position in kVisionKeys fixes both its place in array form and its slot in
 * VisionFields. Duplicates, missing required fields and short arrays fail with a message and no
 * position, and the whole read fails unless read_end also succeeds.
 */
#include "tolva/models/siglip_config_file.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tolva/json/file_source.hpp"
#include "tolva/json/json_reader.hpp"
#include "tolva/json/unexpected_value.hpp"

namespace tolva {
namespace {

using Reader = JsonReader<FileSource>;

// Type names used as the expected text of type failures.
constexpr std::string_view kIntegerType = "u64";
constexpr std::string_view kFloatType = "f32";
constexpr std::string_view kFileRecord = "struct SiglipConfigFile";
constexpr std::string_view kVisionRecord = "struct SiglipVisionConfig";

// The vision record's keys, in declaration order.
constexpr std::array<std::string_view, 8> kVisionKeys = {
    "hidden_size",         "image_size",   "intermediate_size", "layer_norm_eps",
    "num_attention_heads", "num_channels", "num_hidden_layers", "patch_size",
};
// Positions in kVisionKeys of the only two fields that have defaults; every other position is read
// as a u64.
constexpr std::size_t kLayerNormEps = 3;
constexpr std::size_t kNumChannels = 5;

// Values read so far, by field position.
struct VisionFields {
  // seen tells an explicit value apart from absence, since integers start zeroed and a read 0
  // would look the same.
  std::array<bool, 8> seen{};
  // Slot kLayerNormEps is never written here; that value goes to layer_norm_eps instead.
  std::array<std::uint64_t, 8> integers{};
  float layer_norm_eps = 0;
};

// Reads the value for key `index`; the caller sets seen only after this succeeds, so a failed read
// never counts as present.
bool read_field(Reader& reader, VisionFields& fields, std::size_t index) {
  if (index == kLayerNormEps) return reader.read_f32(fields.layer_norm_eps, kFloatType);
  return reader.read_u64(fields.integers[index], kIntegerType);
}

// The first absent field, in declaration order, that has no default.
std::optional<std::size_t> first_missing_required(const VisionFields& fields) {
  for (std::size_t i = 0; i < kVisionKeys.size(); ++i) {
    // Defaulted fields are skipped, so an object lacking only num_channels passes, while one
    // lacking image_size and patch_size reports image_size, the earlier key.
    if (!fields.seen[i] && i != kLayerNormEps && i != kNumChannels) return i;
  }
  return std::nullopt;
}

// Expects the required positions 0, 1, 2, 4, 6 and 7 to have been read; the two defaulted ones
// fall back when unseen.
SiglipVisionConfig to_config(const VisionFields& fields) {
  SiglipVisionConfig config;
  config.hidden_size = fields.integers[0];
  config.image_size = fields.integers[1];
  config.intermediate_size = fields.integers[2];
  config.layer_norm_eps = fields.seen[kLayerNormEps] ? fields.layer_norm_eps : default_layer_norm_epsilon();
  config.num_attention_heads = fields.integers[4];
  config.num_channels = fields.seen[kNumChannels] ? fields.integers[kNumChannels] : default_image_channels();
  config.num_hidden_layers = fields.integers[6];
  config.patch_size = fields.integers[7];
  return config;
}

bool read_vision_config(Reader& reader, SiglipVisionConfig& out) {
  VisionFields fields;
  std::string key;
  const auto visit_map = [&]() {
    bool first = true;
    for (;;) {
      bool has = false;
      if (!reader.read_next_key(first, has, key)) return false;
      if (!has) break;
      std::size_t index = 0;
      while (index < kVisionKeys.size() && kVisionKeys[index] != key) ++index;
      if (index == kVisionKeys.size()) {
        // An unknown key's value is consumed whole so the next key can be read.
        if (!reader.read_colon() || !reader.skip_value()) return false;
        continue;
      }
      // The duplicate is caught before its colon, so the second value is never read.
      if (fields.seen[index]) return reader.fail_without_position(duplicate_field_message(kVisionKeys[index]));
      if (!reader.read_colon() || !read_field(reader, fields, index)) return false;
      fields.seen[index] = true;
    }
    if (const auto missing = first_missing_required(fields)) {
      return reader.fail_without_position(missing_field_message(kVisionKeys[*missing]));
    }
    return true;
  };
  const auto visit_seq = [&]() {
    bool first = true;
    // In array form, element i is key i, e.g. the fourth element is layer_norm_eps.
    for (std::size_t index = 0; index < kVisionKeys.size(); ++index) {
      bool has = false;
      if (!reader.at_next_element(first, has)) return false;
      if (has) {
        if (!read_field(reader, fields, index)) return false;
        fields.seen[index] = true;
      } else if (index != kLayerNormEps && index != kNumChannels) {
        return reader.fail_without_position(invalid_length_message(index, "struct SiglipVisionConfig with 8 elements"));
      }
    }
    return true;
  };
  // out is assigned only after the record succeeds, so it is left untouched on failure.
  if (!reader.read_record(kVisionRecord, visit_map, visit_seq)) return false;
  out = to_config(fields);
  return true;
}

}  // namespace

// FileSource takes ownership of the descriptor; either visitor writes result.vision_config
// directly.
std::expected<SiglipConfigFile, JsonError> SiglipConfigFile::read(UniqueFd file) {
  Reader reader{FileSource(std::move(file))};
  SiglipConfigFile result;
  const auto visit_map = [&]() {
    bool first = true;
    bool seen = false;
    std::string key;
    for (;;) {
      bool has = false;
      if (!reader.read_next_key(first, has, key)) return false;
      if (!has) break;
      if (key != "vision_config") {
        if (!reader.read_colon() || !reader.skip_value()) return false;
        continue;
      }
      if (seen) return reader.fail_without_position(duplicate_field_message("vision_config"));
      if (!reader.read_colon() || !read_vision_config(reader, result.vision_config)) return false;
      seen = true;
    }
    // In object form vision_config is required.
    if (!seen) return reader.fail_without_position(missing_field_message("vision_config"));
    return true;
  };
  const auto visit_seq = [&]() {
    bool first = true;
    bool has = false;
    if (!reader.at_next_element(first, has)) return false;
    // In array form the first element must exist and is the vision record.
    if (!has) return reader.fail_without_position(invalid_length_message(0, "struct SiglipConfigFile with 1 element"));
    return read_vision_config(reader, result.vision_config);
  };
  // After the record, read_end must also succeed before result is returned.
  if (!reader.read_record(kFileRecord, visit_map, visit_seq) || !reader.read_end()) {
    return std::unexpected(reader.take_error());
  }
  return result;
}

}  // namespace tolva
