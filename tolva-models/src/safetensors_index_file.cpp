#include "tolva/models/safetensors_index_file.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "fast_index_reader.hpp"
#include "index_text_reading.hpp"
#include "plain_file_name.hpp"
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

// A size that some writers give as an integral float ("1.5e9" style).
bool read_total_size(Reader& reader, std::optional<std::uint64_t>& out) {
  bool is_null = false;
  if (!reader.read_null(is_null)) return false;
  if (is_null) return true;
  JsonNumber number;
  if (!reader.read_number(number, kSizeType)) return false;
  switch (number.kind) {
    case JsonNumber::Kind::Unsigned:
      out = number.unsigned_value;
      return true;
    case JsonNumber::Kind::Signed:
      reader.fail_without_position(invalid_value_message(number.unexpected(), kSizeType));
      break;
    case JsonNumber::Kind::Float: {
      const double value = number.float_value;
      // 2^64 itself is out of range; every integral float below it converts exactly.
      if (value >= 0 && value < 18446744073709551616.0 &&
          value == static_cast<double>(static_cast<std::uint64_t>(value))) {
        out = static_cast<std::uint64_t>(value);
        return true;
      }
      reader.fail_without_position(invalid_type_message(number.unexpected(), kSizeType));
      break;
    }
  }
  reader.fix_position();
  return false;
}

bool read_metadata(Reader& reader, std::optional<std::uint64_t>& total_size) {
  bool is_null = false;
  if (!reader.read_null(is_null)) return false;
  if (is_null) return true;
  bool seen_total = false;
  return reader.read_object(kMetadataRecord, [&](const std::string& key) {
    if (key != "total_size") return reader.read_colon() && reader.skip_value();
    if (seen_total) return reader.fail_without_position(duplicate_field_message(key));
    seen_total = true;
    return reader.read_colon() && read_total_size(reader, total_size);
  });
}

}  // namespace

// The exact reader's weight map: every name copied out of the reader, each
// shard name once, and the table from tensor name to entry, which grows by
// doubling (the number of members is not known before the end) so that a
// repeated name is refused where it stands.
class SafetensorsIndexReader {
  // The name table reads the names through this.
  struct NameOf {
    const SafetensorsIndexFile* index;
    std::string_view operator()(std::uint32_t number) const { return index->copied_names_[number]; }
  };

 public:
  explicit SafetensorsIndexReader(SafetensorsIndexFile& out) : out_(out) {
    out_.by_tensor_.reset(room_);
    out_.has_table_ = true;
  }

  bool read_metadata(Reader& reader) { return tolva::read_metadata(reader, out_.total_size_); }

  // false with the reader's error set when the map is not a valid weight map.
  bool read_weight_map(Reader& reader) {
    return reader.read_object(kWeightMap, [&](const std::string& tensor) {
      const std::uint64_t hash = NameTable::hash(tensor);
      if (out_.by_tensor_.find(tensor, hash, name_of()) != NameTable::kAbsent) {
        return reader.fail_without_position(duplicate_field_message(tensor));
      }
      if (!reader.read_colon() || !reader.read_string(shard_, kStringType)) return false;
      if (!is_plain_file_name(shard_)) {
        reader.fail_without_position(invalid_value_message(UnexpectedValue::string(shard_), kFileNameText));
        reader.fix_position();
        return false;
      }
      add(tensor, hash);
      return true;
    });
  }

 private:
  NameOf name_of() const { return NameOf{&out_}; }

  void add(const std::string& tensor, std::uint64_t hash) {
    if (out_.weight_map_.size() == room_) grow();
    const auto [at, inserted] = shard_numbers_.try_emplace(shard_, static_cast<std::uint32_t>(out_.shard_names_.size()));
    if (inserted) out_.shard_names_.push_back(out_.copies_.emplace_back(shard_));
    const auto number = static_cast<std::uint32_t>(out_.weight_map_.size());
    out_.copied_names_.push_back(out_.copies_.emplace_back(tensor));
    out_.weight_map_.push_back({number, at->second});
    out_.by_tensor_.find_or_insert(tensor, hash, number, name_of());
  }

  // A table twice as large; the names are hashed again, which costs less than keeping every hash.
  void grow() {
    room_ *= 2;
    out_.by_tensor_.reset(room_);
    for (std::uint32_t number = 0; number < out_.weight_map_.size(); ++number) {
      const std::string_view tensor = out_.copied_names_[number];
      out_.by_tensor_.find_or_insert(tensor, NameTable::hash(tensor), number, name_of());
    }
  }

  SafetensorsIndexFile& out_;
  std::size_t room_ = 64;
  std::unordered_map<std::string, std::uint32_t> shard_numbers_;
  std::string shard_;
};

const WeightMapEntry* SafetensorsIndexFile::find(std::string_view tensor, std::uint64_t hash) const {
  if (!has_table_) {
    if (!names_in_order_) return nullptr;
    const auto at = std::partition_point(weight_map_.begin(), weight_map_.end(),
                                         [&](const WeightMapEntry& entry) { return this->tensor(entry) < tensor; });
    return at != weight_map_.end() && this->tensor(*at) == tensor ? &*at : nullptr;
  }
  const std::uint32_t number =
      by_tensor_.find(tensor, hash, [this](std::uint32_t n) { return this->tensor(weight_map_[n]); });
  return number == NameTable::kAbsent ? nullptr : &weight_map_[number];
}

void SafetensorsIndexFile::prepare_lookups() {
  if (!has_table_) index_names();
}

// The table from name to member, built whole; false when a name repeats.
// The slots of a batch of names are asked for before any is filled: the
// inserts of a large index land all over the table.
bool SafetensorsIndexFile::index_names() {
  const auto name_of = [this](std::uint32_t number) { return tensor(weight_map_[number]); };
  by_tensor_.reset(weight_map_.size());
  has_table_ = true;
  constexpr std::uint32_t kBatch = 16;
  std::array<std::uint64_t, kBatch> hashes{};
  const auto members = static_cast<std::uint32_t>(weight_map_.size());
  for (std::uint32_t first = 0; first < members; first += kBatch) {
    const std::uint32_t batch = std::min(kBatch, members - first);
    for (std::uint32_t i = 0; i < batch; ++i) {
      hashes[i] = NameTable::hash(name_of(first + i));
      by_tensor_.prefetch(hashes[i]);
    }
    for (std::uint32_t i = 0; i < batch; ++i) {
      if (by_tensor_.find_or_insert(name_of(first + i), hashes[i], first + i, name_of) != NameTable::kAbsent) {
        return false;
      }
    }
  }
  return true;
}

// Read in one pass where the text has the common form, else by the exact
// reader, whose errors are the ones told.
std::expected<SafetensorsIndexFile, JsonError> read_index_text(std::shared_ptr<const void> owner, std::string_view text,
                                                               ReaderChoice reading) {
  SafetensorsIndexFile index;
  if (reading == ReaderChoice::fast_where_it_can && FastIndexReader::read(text, index)) {
    index.text_owner_ = std::move(owner);
    return index;
  }
  // The exact reader copies every name: `owner` need not outlive this call.
  index = SafetensorsIndexFile();
  Reader reader{MemorySource(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))};
  SafetensorsIndexReader weight_map(index);
  bool metadata_seen = false;
  bool weight_map_seen = false;
  const bool read = reader.read_object(kIndexRecord, [&](const std::string& key) {
    if (key != "metadata" && key != "weight_map") return reader.read_colon() && reader.skip_value();
    const bool metadata = key == "metadata";
    bool& seen = metadata ? metadata_seen : weight_map_seen;
    if (seen) return reader.fail_without_position(duplicate_field_message(key));
    seen = true;
    return reader.read_colon() &&
           (metadata ? weight_map.read_metadata(reader) : weight_map.read_weight_map(reader));
  });
  if (read && !weight_map_seen) {
    reader.fail_without_position(missing_field_message("weight_map"));
    reader.fix_position();
    return std::unexpected(reader.take_error());
  }
  if (!read || !reader.read_end()) return std::unexpected(reader.take_error());
  return index;
}

std::expected<SafetensorsIndexFile, JsonError> read_safetensors_index(std::span<const std::uint8_t> bytes) {
  // The entries view the text: the index keeps its own copy.
  auto copy = std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string_view text = *copy;
  return read_index_text(std::move(copy), text);
}

std::expected<SafetensorsIndexFile, JsonError> read_safetensors_index_in_place(std::span<const std::uint8_t> bytes) {
  return read_index_text(nullptr, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<SafetensorsIndexFile, std::variant<IoError, JsonError>> read_safetensors_index(UniqueFd file) {
  auto whole = WholeFile::load(std::move(file));
  if (!whole) return std::unexpected(whole.error());
  auto owner = std::make_shared<const WholeFile>(std::move(*whole));
  const std::span<const std::uint8_t> bytes = owner->bytes();
  auto index = read_index_text(std::move(owner), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!index) return std::unexpected(std::move(index.error()));
  return index;
}

}  // namespace tolva
