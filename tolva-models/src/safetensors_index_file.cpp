#include "tolva/models/safetensors_index_file.hpp"

#include <string_view>
#include <unordered_set>

#include "json_reading.hpp"
#include "tolva/json/json_number.hpp"
#include "tolva/json/json_reader.hpp"
#include "tolva/json/memory_source.hpp"
#include "tolva/json/unexpected_value.hpp"
#include "whole_file.hpp"

namespace tolva {
namespace {

using Reader = JsonReader<MemorySource>;

constexpr std::string_view kIndexRecord = "struct SafetensorsIndex";
constexpr std::string_view kMetadataRecord = "struct SafetensorsIndexMetadata";
constexpr std::string_view kWeightMap = "a map from tensor names to file names";
constexpr std::string_view kSizeType = "u64";
constexpr std::string_view kStringType = "a string";
constexpr std::string_view kFileNameText = "a file name in the model directory";

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A size that some writers give as an integral float ("1.5e9" style).
bool read_total_size(Reader& reader, std::optional<std::uint64_t>& out) {
  bool is_null = false;
  if (!reader.deserialize_option(is_null)) return false;
  if (is_null) return true;
  JsonNumber number;
  if (!read_json_number(reader, number, kSizeType)) return false;
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      out = number.unsigned_value;
      return true;
    case JsonNumber::Kind::Signed:
      reader.fail_unpositioned(invalid_value_message(number.unexpected(), kSizeType));
      break;
    case JsonNumber::Kind::Float: {
      const double value = number.float_value;
      // 2^64 itself is out of range; every integral float below it converts exactly.
      if (value >= 0 && value < 18446744073709551616.0 &&
          value == static_cast<double>(static_cast<std::uint64_t>(value))) {
        out = static_cast<std::uint64_t>(value);
        return true;
      }
      reader.fail_unpositioned(invalid_type_message(number.unexpected(), kSizeType));
      break;
    }
  }
  reader.fix_position();
  return false;
}

bool read_metadata(Reader& reader, SafetensorsIndexFile& out) {
  bool is_null = false;
  if (!reader.deserialize_option(is_null)) return false;
  if (is_null) return true;
  bool seen_total = false;
  return read_object_members(reader, kMetadataRecord, [&](const std::string& key) {
    if (key != "total_size") return reader.parse_object_colon() && reader.ignore_value();
    if (seen_total) return reader.fail_unpositioned(duplicate_field_message(key));
    seen_total = true;
    return reader.parse_object_colon() && read_total_size(reader, out.total_size);
  });
}

bool read_weight_map(Reader& reader, SafetensorsIndexFile& out) {
  std::unordered_set<std::string> tensors;
  return read_object_members(reader, kWeightMap, [&](const std::string& tensor) {
    if (tensors.contains(tensor)) return reader.fail_unpositioned(duplicate_field_message(tensor));
    std::string shard;
    if (!reader.parse_object_colon() || !reader.deserialize_string(shard, kStringType)) return false;
    if (!is_plain_file_name(shard)) {
      reader.fail_unpositioned(invalid_value_message(UnexpectedValue::string(shard), kFileNameText));
      reader.fix_position();
      return false;
    }
    tensors.insert(tensor);
    out.weight_map.push_back({tensor, std::move(shard)});
    return true;
  });
}

}  // namespace

std::expected<SafetensorsIndexFile, JsonError> read_safetensors_index(std::span<const std::uint8_t> bytes) {
  Reader reader{MemorySource(bytes)};
  SafetensorsIndexFile index;
  bool metadata_seen = false;
  bool weight_map_seen = false;
  const bool read = read_object_members(reader, kIndexRecord, [&](const std::string& key) {
    if (key != "metadata" && key != "weight_map") return reader.parse_object_colon() && reader.ignore_value();
    const bool metadata = key == "metadata";
    bool& seen = metadata ? metadata_seen : weight_map_seen;
    if (seen) return reader.fail_unpositioned(duplicate_field_message(key));
    seen = true;
    return reader.parse_object_colon() && (metadata ? read_metadata(reader, index) : read_weight_map(reader, index));
  });
  if (read && !weight_map_seen) {
    reader.fail_unpositioned(missing_field_message("weight_map"));
    reader.fix_position();
    return std::unexpected(reader.take_error());
  }
  if (!read || !reader.end()) return std::unexpected(reader.take_error());
  return index;
}

std::expected<SafetensorsIndexFile, std::variant<IoError, JsonError>> read_safetensors_index(UniqueFd file) {
  auto whole = WholeFile::load(std::move(file));
  if (!whole) return std::unexpected(whole.error());
  auto index = read_safetensors_index(whole->bytes());
  if (!index) return std::unexpected(std::move(index.error()));
  return index;
}

}  // namespace tolva
