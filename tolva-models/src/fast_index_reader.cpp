#include "fast_index_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "plain_file_name.hpp"
#include "tolva/json/plain_text_cursor.hpp"
#include "tolva/platform/memory_advice.hpp"
#include "tolva/text/utf8.hpp"

namespace tolva {
namespace {

// The index text's cursor, with its sizes.
class Cursor : public PlainTextCursor {
 public:
  using PlainTextCursor::PlainTextCursor;

  // White space, then digits without a leading zero, in 64 bits, and no
  // fraction or exponent after them.
  bool take_u64(std::uint64_t& out) {
    skip_space();
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::uint64_t value = static_cast<std::uint64_t>(*p_++ - '0');
    if (value == 0 && p_ != end_ && *p_ >= '0' && *p_ <= '9') return false;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
      if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, *p_ - '0', &value)) return false;
      ++p_;
    }
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    out = value;
    return true;
  }
};

// null, or an object whose "total_size" is plain digits and whose other members are strings.
bool read_metadata(Cursor& in, std::optional<std::uint64_t>& total_size) {
  return in.take_null_or_object([&](std::string_view key) {
    if (key != "total_size") {
      std::string_view ignored;
      return in.take_string(ignored);
    }
    std::uint64_t value = 0;
    if (total_size || !in.take_u64(value)) return false;
    total_size = value;
    return true;
  });
}

// Bytes a member of the weight map takes in the indexes that writers make
// ("name": "model-00001-of-00004.safetensors" and its indent, about 90, fewer
// with short shard names); an index of shorter members grows its table as it
// needs.
constexpr std::size_t kTypicalMemberBytes = 64;
// Entries reserved up front at most: an index of tens of megabytes grows as it needs.
constexpr std::size_t kMostReserved = std::size_t{1} << 20;

constexpr std::uint32_t kNotAFileName = ~std::uint32_t{0};
// Sets of shards this small are searched in order; larger ones get a table.
constexpr std::size_t kShardsSearchedInOrder = 16;

// The number of a shard, a new one taking the next; kNotAFileName for a name
// that cannot be a file of the model directory.
std::uint32_t shard_number(std::string_view shard, std::vector<std::string_view>& shard_names,
                           std::unordered_map<std::string_view, std::uint32_t>& shard_numbers) {
  const auto next = static_cast<std::uint32_t>(shard_names.size());
  if (next <= kShardsSearchedInOrder) {
    for (std::uint32_t number = 0; number < next; ++number) {
      if (shard_names[number] == shard) return number;
    }
  } else {
    if (shard_numbers.empty()) {
      for (std::uint32_t number = 0; number < next; ++number) shard_numbers.emplace(shard_names[number], number);
    }
    if (const auto at = shard_numbers.find(shard); at != shard_numbers.end()) return at->second;
    shard_numbers.emplace(shard, next);
  }
  if (!is_plain_file_name(shard)) return kNotAFileName;
  shard_names.push_back(shard);
  return next;
}

// The members as they stand; `in_order` tells whether each name is
// bytewise greater than the one before (writers sort them).
bool read_weight_map(Cursor& in, std::string_view text, std::vector<std::string_view>& shard_names,
                     std::vector<WeightMapEntry>& weight_map, bool& in_order) {
  in_order = true;
  if (!in.take('{')) return false;
  if (in.take('}')) return true;
  const std::size_t text_size = text.size();
  // The pages of the usual index's tables (this one and the name table, a
  // slot and a quarter per entry at least) are made at once: a fault each
  // costs more. A larger index's tables are touched as they fill, in whole
  // 2 MiB pages where the system gives them.
  const std::size_t room = std::min(text_size / kTypicalMemberBytes + 16, kMostReserved);
  reserve_populated(weight_map, room);
  advise_huge_pages(weight_map.data(), weight_map.capacity() * sizeof(WeightMapEntry));
  std::unordered_map<std::string_view, std::uint32_t> shard_numbers;
  std::string_view last_shard;
  std::uint32_t last_number = 0;
  std::string_view last_tensor;
  do {
    std::string_view tensor;
    std::string_view shard;
    if (!in.take_string(tensor) || !in.take(':')) return false;
    in_order = in_order && (weight_map.empty() || last_tensor < tensor);
    last_tensor = tensor;
    const auto name_at = static_cast<std::uint32_t>(tensor.data() - text.data());
    // Consecutive members mostly name the same shard; each is checked once.
    if (!shard_names.empty() && in.take_same_string(last_shard)) {
      weight_map.push_back({name_at, last_number});
      continue;
    }
    if (!in.take_string(shard)) return false;
    if (shard_names.empty() || shard != last_shard) {
      last_number = shard_number(shard, shard_names, shard_numbers);
      if (last_number == kNotAFileName) return false;
      last_shard = shard;
    }
    weight_map.push_back({name_at, last_number});
  } while (in.take(','));
  return in.take('}');
}

}  // namespace

bool FastIndexReader::read(std::string_view text, SafetensorsIndexFile& out) {
  // A name is found by its offset in 32 bits.
  if (text.size() > std::numeric_limits<std::uint32_t>::max() || check_utf8(text)) return false;
  out.text_ = text;
  bool in_order = false;
  Cursor in(text);
  if (!in.take('{')) return false;
  bool metadata_seen = false;
  bool weight_map_seen = false;
  if (!in.take('}')) {
    do {
      in.skip_space();
      if (!metadata_seen && in.take_word("\"metadata\"")) {
        metadata_seen = true;
        if (!in.take(':') || !read_metadata(in, out.total_size_)) return false;
      } else if (!weight_map_seen && in.take_word("\"weight_map\"")) {
        weight_map_seen = true;
        if (!in.take(':') || !read_weight_map(in, text, out.shard_names_, out.weight_map_, in_order)) return false;
      } else {
        return false;
      }
    } while (in.take(','));
    if (!in.take('}')) return false;
  }
  if (!weight_map_seen || !in.at_end()) return false;

  // Names in order cannot repeat, and need no table until many are looked
  // up; else the table, now that the number of names is known (a repeated
  // name is the exact reader's to report).
  out.names_in_order_ = in_order;
  return in_order || out.index_names();
}

}  // namespace tolva
