#include "tolva/models/safetensors_index_file.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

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

bool read_metadata(Reader& reader, std::optional<std::uint64_t>& total_size) {
  bool is_null = false;
  if (!reader.deserialize_option(is_null)) return false;
  if (is_null) return true;
  bool seen_total = false;
  return read_object_members(reader, kMetadataRecord, [&](const std::string& key) {
    if (key != "total_size") return reader.parse_object_colon() && reader.ignore_value();
    if (seen_total) return reader.fail_unpositioned(duplicate_field_message(key));
    seen_total = true;
    return reader.parse_object_colon() && read_total_size(reader, total_size);
  });
}

}  // namespace

// Builds the index's tables as "weight_map" is read: the names in one block,
// each shard name once, and the table from tensor name to entry, which grows
// by doubling (the number of members is not known before the end).
class SafetensorsIndexReader {
  // The name table reads the names through this.
  struct NameOf {
    const SafetensorsIndexReader* reader;
    std::string_view operator()(std::uint32_t number) const { return reader->name(number); }
  };

 public:
  // `bytes`: the length of the index text, which bounds what its names take.
  SafetensorsIndexReader(SafetensorsIndexFile& out, std::size_t bytes) : out_(out) {
    out_.by_tensor_.reset(room_);
    // Reserved, not touched: the names do not move while they are read, and
    // no page is taken before a name is written into it. Beyond the cap (an
    // index of tens of megabytes) the tables grow as they need.
    const std::size_t reserved = std::min(bytes, kReserveCap);
    out_.tensor_names_.reserve(reserved);
    members_.reserve(reserved / kLeastMemberBytes + 1);
  }

  bool read_metadata(Reader& reader) { return tolva::read_metadata(reader, out_.total_size_); }

  // false with the reader's error set when the map is not a valid weight map.
  bool read_weight_map(Reader& reader) {
    return read_object_members(reader, kWeightMap, [&](const std::string& tensor) {
      const std::uint64_t hash = NameTable::hash(tensor);
      if (out_.by_tensor_.find(tensor, hash, name_of()) != NameTable::kAbsent) {
        return reader.fail_unpositioned(duplicate_field_message(tensor));
      }
      if (!reader.parse_object_colon() || !reader.deserialize_string(shard_, kStringType)) return false;
      if (!is_plain_file_name(shard_)) {
        reader.fail_unpositioned(invalid_value_message(UnexpectedValue::string(shard_), kFileNameText));
        reader.fix_position();
        return false;
      }
      add(tensor, hash);
      return true;
    });
  }

  // The entries' views, once every name is in its final place.
  void finish() {
    out_.weight_map_.reserve(members_.size());
    for (std::uint32_t i = 0; i < members_.size(); ++i) {
      out_.weight_map_.push_back({name(i), out_.shard_names_[members_[i].shard], members_[i].shard});
    }
  }

 private:
  // Where a member's tensor name is in tensor_names_, and its shard's number.
  struct Member {
    std::size_t name_at;
    std::size_t name_size;
    std::uint32_t shard;
  };
  // The fewest bytes a member takes: "":"x",
  static constexpr std::size_t kLeastMemberBytes = 6;
  static constexpr std::size_t kReserveCap = 64 * 1024 * 1024;

  std::string_view name(std::uint32_t number) const {
    return std::string_view(out_.tensor_names_.data() + members_[number].name_at, members_[number].name_size);
  }
  NameOf name_of() const { return NameOf{this}; }

  void add(std::string_view tensor, std::uint64_t hash) {
    if (members_.size() == room_) grow();
    // Consecutive members mostly name the same shard.
    if (members_.empty() || out_.shard_names_[last_shard_] != shard_) {
      const auto [at, inserted] =
          shard_numbers_.try_emplace(shard_, static_cast<std::uint32_t>(out_.shard_names_.size()));
      if (inserted) out_.shard_names_.push_back(shard_);
      last_shard_ = at->second;
    }
    const auto number = static_cast<std::uint32_t>(members_.size());
    members_.push_back({out_.tensor_names_.size(), tensor.size(), last_shard_});
    out_.tensor_names_.insert(out_.tensor_names_.end(), tensor.begin(), tensor.end());
    out_.by_tensor_.find_or_insert(tensor, hash, number, name_of());
  }

  // A table twice as large; the names are hashed again, which costs less than keeping every hash.
  void grow() {
    room_ *= 2;
    out_.by_tensor_.reset(room_);
    for (std::uint32_t number = 0; number < members_.size(); ++number) {
      const std::string_view tensor = name(number);
      out_.by_tensor_.find_or_insert(tensor, NameTable::hash(tensor), number, name_of());
    }
  }

  SafetensorsIndexFile& out_;
  std::size_t room_ = 64;
  std::vector<Member> members_;
  std::unordered_map<std::string, std::uint32_t> shard_numbers_;
  std::uint32_t last_shard_ = 0;
  std::string shard_;
};

const WeightMapEntry* SafetensorsIndexFile::find(std::string_view tensor, std::uint64_t hash) const {
  const std::uint32_t number = by_tensor_.find(tensor, hash, [this](std::uint32_t n) { return weight_map_[n].tensor; });
  return number == NameTable::kAbsent ? nullptr : &weight_map_[number];
}

std::expected<SafetensorsIndexFile, JsonError> read_safetensors_index(std::span<const std::uint8_t> bytes) {
  Reader reader{MemorySource(bytes)};
  SafetensorsIndexFile index;
  SafetensorsIndexReader weight_map(index, bytes.size());
  bool metadata_seen = false;
  bool weight_map_seen = false;
  const bool read = read_object_members(reader, kIndexRecord, [&](const std::string& key) {
    if (key != "metadata" && key != "weight_map") return reader.parse_object_colon() && reader.ignore_value();
    const bool metadata = key == "metadata";
    bool& seen = metadata ? metadata_seen : weight_map_seen;
    if (seen) return reader.fail_unpositioned(duplicate_field_message(key));
    seen = true;
    return reader.parse_object_colon() &&
           (metadata ? weight_map.read_metadata(reader) : weight_map.read_weight_map(reader));
  });
  if (read && !weight_map_seen) {
    reader.fail_unpositioned(missing_field_message("weight_map"));
    reader.fix_position();
    return std::unexpected(reader.take_error());
  }
  if (!read || !reader.end()) return std::unexpected(reader.take_error());
  weight_map.finish();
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
