#include "header_parser.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "tolva/json/json_reader.hpp"
#include "tolva/json/memory_source.hpp"
#include "tolva/json/unexpected_value.hpp"
#include "tolva/tensor-file/element_type.hpp"

namespace tolva {
namespace {

using Reader = JsonReader<MemorySource>;

constexpr std::string_view kIntegerType = "u64";
constexpr std::string_view kHeaderRecord = "struct TensorIndex";
constexpr std::string_view kTensorRecord = "struct TensorEntry";
constexpr std::array<std::string_view, 3> kTensorKeys = {"dtype", "shape", "data_offsets"};

// The header text has been checked as UTF-8 as a whole before it is parsed.
Reader reader_over(std::string_view text) {
  Reader reader(MemorySource(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  reader.set_input_is_utf8();
  return reader;
}

// A tensor member read whole: its name and where its value stands in the text.
struct RawMember {
  std::string_view name;
  std::uint64_t begin;
  std::uint64_t end;
};

// Interprets one tensor value, already known to be well-formed JSON. Its
// failures carry no position of their own: they are reported at the header
// object's closing brace.
class TensorValueReader {
 public:
  TensorValueReader(std::string_view text, std::vector<std::uint64_t>& sizes) : reader_(reader_over(text)), sizes_(sizes) {}

  std::optional<JsonError> read(TensorEntry& entry) {
    if (read_record(entry)) return std::nullopt;
    JsonError error = reader_.take_error();
    error.set_position(0, 0);
    return error;
  }

 private:
  bool read_record(TensorEntry& entry) {
    const int b = reader_.parse_whitespace();
    if (b == '{') {
      reader_.eat();
      return read_object(entry);
    }
    if (b == '[') {
      reader_.eat();
      return read_array(entry);
    }
    return reader_.peek_invalid_type(kTensorRecord);
  }

  bool read_object(TensorEntry& entry) {
    std::array<bool, 3> seen{};
    bool first = true;
    std::string key;
    for (;;) {
      bool has = false;
      if (!reader_.next_key(first, has, key)) return false;
      if (!has) break;
      std::size_t index = 0;
      while (index < kTensorKeys.size() && kTensorKeys[index] != key) ++index;
      if (index == kTensorKeys.size()) {
        if (!reader_.parse_object_colon() || !reader_.ignore_value()) return false;
        continue;
      }
      if (seen[index]) return reader_.fail_unpositioned(duplicate_field_message(kTensorKeys[index]));
      if (!reader_.parse_object_colon() || !read_field(index, entry)) return false;
      seen[index] = true;
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i]) return reader_.fail_unpositioned(missing_field_message(kTensorKeys[i]));
    }
    return true;
  }

  bool read_array(TensorEntry& entry) {
    bool first = true;
    for (std::size_t index = 0; index < kTensorKeys.size(); ++index) {
      bool has = false;
      if (!reader_.has_next_element(first, has)) return false;
      if (!has) return reader_.fail_unpositioned(invalid_length_message(index, "struct TensorEntry with 3 elements"));
      if (!read_field(index, entry)) return false;
    }
    return expect_no_more(first, 3, "3 elements in sequence");
  }

  // Counts surplus elements of an array whose wanted ones were read.
  bool expect_no_more(bool& first, std::uint64_t wanted, std::string_view expected) {
    std::uint64_t count = wanted;
    for (;;) {
      bool has = false;
      if (!reader_.has_next_element(first, has)) return false;
      if (!has) break;
      if (!reader_.ignore_value()) return false;
      ++count;
    }
    if (count != wanted) return reader_.fail_unpositioned(invalid_length_message(count, expected));
    reader_.eat();  // the closing bracket
    return true;
  }

  bool read_field(std::size_t index, TensorEntry& entry) {
    switch (index) {
      case 0:
        return read_dtype(entry);
      case 1:
        return read_shape(entry);
      default:
        return read_offsets(entry);
    }
  }

  bool read_dtype(TensorEntry& entry) {
    if (!reader_.deserialize_string(text_, "a string")) return false;
    const auto type = element_type_from_name(text_);
    if (!type) return reader_.fail_unpositioned(unknown_element_type_message(text_));
    entry.dtype = *type;
    return true;
  }

  bool read_shape(TensorEntry& entry) {
    if (reader_.parse_whitespace() != '[') return reader_.peek_invalid_type("a sequence");
    reader_.eat();
    const std::size_t begin = sizes_.size();
    bool first = true;
    for (;;) {
      bool has = false;
      if (!reader_.has_next_element(first, has)) return false;
      if (!has) break;
      std::uint64_t size = 0;
      if (!reader_.deserialize_u64(size, kIntegerType)) return false;
      sizes_.push_back(size);
    }
    reader_.eat();  // the closing bracket
    entry.shape_begin = static_cast<std::uint32_t>(begin);
    entry.shape_rank = static_cast<std::uint32_t>(sizes_.size() - begin);
    return true;
  }

  bool read_offsets(TensorEntry& entry) {
    if (reader_.parse_whitespace() != '[') return reader_.peek_invalid_type("a tuple of size 2");
    reader_.eat();
    bool first = true;
    std::uint64_t* targets[2] = {&entry.start, &entry.end};
    for (std::uint64_t i = 0; i < 2; ++i) {
      bool has = false;
      if (!reader_.has_next_element(first, has)) return false;
      if (!has) return reader_.fail_unpositioned(invalid_length_message(i, "a tuple of size 2"));
      if (!reader_.deserialize_u64(*targets[i], kIntegerType)) return false;
    }
    return expect_no_more(first, 2, "2 elements in sequence");
  }

  Reader reader_;
  std::vector<std::uint64_t>& sizes_;
  std::string text_;
};

}  // namespace

std::optional<JsonError> HeaderParser::read(std::string_view text, const HeaderParseOptions& options, TensorIndex& index) {
  Reader reader = reader_over(text);
  std::vector<RawMember> members;
  bool metadata_seen = false;
  std::string key;
  std::string value;

  const auto read_metadata = [&]() {
    bool is_null = false;
    if (!reader.deserialize_option(is_null)) return false;
    if (is_null) return true;
    return reader.deserialize_map("a map", [&]() {
      bool first = true;
      for (;;) {
        bool has = false;
        if (!reader.next_key(first, has, key)) return false;
        if (!has) return true;
        if (!reader.parse_object_colon() || !reader.deserialize_string(value, "a string")) return false;
        index.metadata_.insert_or_assign(key, value);
      }
    });
  };

  const auto interpret_members = [&]() {
    std::unordered_set<std::string_view> repeated;
    std::unordered_map<std::string_view, std::uint32_t>& positions = index.by_name_;
    positions.reserve(members.size());
    index.entries_.reserve(members.size());
    for (const RawMember& member : members) {
      TensorEntry entry;
      TensorValueReader value_reader(text.substr(member.begin, member.end - member.begin), index.sizes_);
      if (auto error = value_reader.read(entry)) return reader.fail(std::move(*error));
      entry.name = member.name;
      // A name given twice keeps its later entry.
      const auto [it, inserted] = positions.try_emplace(member.name, static_cast<std::uint32_t>(index.entries_.size()));
      if (inserted) {
        index.entries_.push_back(entry);
        continue;
      }
      TensorEntry& earlier = index.entries_[it->second];
      if (repeated.insert(member.name).second) index.repeated_names_.push_back(member.name);
      if (options.keep_replaced_entries) {
        earlier.replaced = true;
        it->second = static_cast<std::uint32_t>(index.entries_.size());
        index.entries_.push_back(entry);
      } else {
        earlier = entry;
      }
    }
    return true;
  };

  const auto visit_members = [&]() {
    bool first = true;
    for (;;) {
      bool has = false;
      if (!reader.has_next_key(first, has)) return false;
      if (!has) break;
      reader.eat();
      const std::uint64_t key_begin = reader.offset();
      if (!reader.parse_str(key)) return false;
      const std::uint64_t raw_length = reader.offset() - 1 - key_begin;
      if (key == "__metadata__") {
        if (metadata_seen) return reader.fail_unpositioned(duplicate_field_message("__metadata__"));
        metadata_seen = true;
        if (!reader.parse_object_colon() || !read_metadata()) return false;
        continue;
      }
      // Without escapes the decoded name is the raw text: keep a view of it.
      const std::string_view name = raw_length == key.size() ? text.substr(key_begin, key.size())
                                                             : std::string_view(index.owned_names_.emplace_back(key));
      if (!reader.parse_object_colon()) return false;
      if (reader.parse_whitespace() < 0 && reader.has_error()) return false;
      const std::uint64_t begin = reader.consumed_offset();
      if (!reader.check_value()) return false;
      members.push_back(RawMember{name, begin, reader.consumed_offset()});
    }
    return interpret_members();
  };

  if (!reader.deserialize_map(kHeaderRecord, visit_members) || !reader.end()) return reader.take_error();
  return std::nullopt;
}

void HeaderParser::sort_and_index(TensorIndex& index) {
  // Data order. Entries with equal offsets (empty tensors) are ordered by name,
  // so that neither the order nor any error depends on how the header lists them.
  const auto data_order = [](const TensorEntry& a, const TensorEntry& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.name < b.name;
  };
  // Writers list the tensors in data order: then the table already holds
  // every entry's final position.
  if (std::is_sorted(index.entries_.begin(), index.entries_.end(), data_order)) return;
  std::sort(index.entries_.begin(), index.entries_.end(), data_order);
  for (std::uint32_t i = 0; i < index.entries_.size(); ++i) {
    if (!index.entries_[i].replaced) index.by_name_[index.entries_[i].name] = i;
  }
}

}  // namespace tolva
