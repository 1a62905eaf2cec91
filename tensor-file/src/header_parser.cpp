/*
 * Parses the header's JSON text into a TensorIndex's entries, name hashes, decoded names and
 * metadata, in two passes. The first pass walks the top-level object and reads "__metadata__" into
 * the index at once. For every other member it records the name, as an offset into the text or a
 * slot in decoded_names_, and the byte range of its value, which is checked as JSON but not
 * interpreted. Only after the object's last member is each recorded value interpreted by
 * TensorValueReader. So a syntax fault anywhere inside the object is found before any tensor's
 * content is examined. Entries and hashes come out in document order, repetitions and all.
 */
#include "header_parser.hpp"

#include "size_fault.hpp"

#include <algorithm>
#include <array>
#include <string>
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
// The order matters: read_field's cases 0, 1 and 2, the element order of the array form and the
// object form's seen flags all follow it.
constexpr std::array<std::string_view, 3> kTensorKeys = {"dtype", "shape", "data_offsets"};

// The header text has been checked as UTF-8 as a whole before it is parsed.
Reader reader_over(std::string_view text) {
  Reader reader(MemorySource(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  reader.set_input_is_utf8();
  return reader;
}

// A tensor member read whole: its name and where its value stands in the text.
struct RawMember {
  // name_at is a byte offset into the header text when name_is_decoded is false, and a slot of
  // decoded_names_ when it is true. begin and end bound the value's text, from its first non-space
  // byte to where check_value stopped.
  std::uint32_t name_at;
  std::uint32_t name_size;
  bool name_is_decoded;
  std::uint64_t begin;
  std::uint64_t end;
};

// Interprets one tensor value, already known to be well-formed JSON. Its
// failures carry no position of their own: they are reported at the header
// object's closing brace.
class TensorValueReader {
 public:
  // `value` is the value's text, which starts `value_at` bytes into the header text.
  TensorValueReader(std::string_view value, std::uint64_t value_at) : reader_(reader_over(value)), value_at_(value_at) {}

  std::optional<JsonError> read(TensorEntry& entry) {
    if (read_record(entry)) {
      // Only a fully read record gets a size fault, reduced from the counted shape and the entry's
      // offsets and type, and stored in the 2-bit field.
      entry.size_fault = static_cast<std::uint32_t>(size_fault(shape_, entry));
      return std::nullopt;
    }
    JsonError error = reader_.take_error();
    // The inner reader counts lines and columns from the start of the value, not the header, so
    // they are cleared here.
    error.set_position(0, 0);
    return error;
  }

 private:
  bool read_record(TensorEntry& entry) {
    // A tensor may be an object with named fields or an array of its three fields in kTensorKeys
    // order. Anything else fails as a wrong type, with kTensorRecord as the expected name.
    const int b = reader_.skip_whitespace();
    if (b == '{') {
      reader_.skip_peeked();
      return read_object(entry);
    }
    if (b == '[') {
      reader_.skip_peeked();
      return read_array(entry);
    }
    return reader_.fail_wrong_type(kTensorRecord);
  }

  bool read_object(TensorEntry& entry) {
    std::array<bool, 3> seen{};
    bool first = true;
    std::string key;
    for (;;) {
      bool has = false;
      if (!reader_.read_next_key(first, has, key)) return false;
      if (!has) break;
      std::size_t index = 0;
      while (index < kTensorKeys.size() && kTensorKeys[index] != key) ++index;
      // Unknown keys are skipped together with their values rather than refused. Only a known key
      // given twice fails.
      if (index == kTensorKeys.size()) {
        if (!reader_.read_colon() || !reader_.skip_value()) return false;
        continue;
      }
      if (seen[index]) return reader_.fail_without_position(duplicate_field_message(kTensorKeys[index]));
      if (!reader_.read_colon() || !read_field(index, entry)) return false;
      seen[index] = true;
    }
    // Missing fields are checked in kTensorKeys order, so an object that lacks both dtype and
    // shape reports dtype.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i]) return reader_.fail_without_position(missing_field_message(kTensorKeys[i]));
    }
    return true;
  }

  bool read_array(TensorEntry& entry) {
    bool first = true;
    for (std::size_t index = 0; index < kTensorKeys.size(); ++index) {
      bool has = false;
      if (!reader_.at_next_element(first, has)) return false;
      // A short array fails with the number of elements it had: ["F32",[2]] reports length 2.
      if (!has) return reader_.fail_without_position(invalid_length_message(index, "struct TensorEntry with 3 elements"));
      if (!read_field(index, entry)) return false;
    }
    return expect_no_more(first, 3, "3 elements in sequence");
  }

  // Counts surplus elements of an array whose wanted ones were read.
  bool expect_no_more(bool& first, std::uint64_t wanted, std::string_view expected) {
    // Surplus elements are skipped before failing, so the count is the array's whole length:
    // ["F32",[2],[0,8],1,2] reports 5.
    std::uint64_t count = wanted;
    for (;;) {
      bool has = false;
      if (!reader_.at_next_element(first, has)) return false;
      if (!has) break;
      if (!reader_.skip_value()) return false;
      ++count;
    }
    if (count != wanted) return reader_.fail_without_position(invalid_length_message(count, expected));
    reader_.skip_peeked();  // the closing bracket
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
    if (!reader_.read_string(text_, "a string")) return false;
    const auto type = element_type_from_name(text_);
    if (!type) return reader_.fail_without_position(unknown_element_type_message(text_));
    entry.dtype = *type;
    return true;
  }

  // The sizes stay in the text; the index keeps where they start.
  bool read_shape(TensorEntry& entry) {
    if (reader_.skip_whitespace() != '[') return reader_.fail_wrong_type("a sequence");
    reader_.skip_peeked();
    // The offset is rebased onto the whole header text, just after the '[', where TensorShape
    // later reads the sizes. It fits 32 bits because headers stay below kMaxHeaderLength.
    entry.shape_at = static_cast<std::uint32_t>(value_at_ + reader_.offset());
    shape_ = ElementCount{};
    bool first = true;
    for (;;) {
      bool has = false;
      if (!reader_.at_next_element(first, has)) return false;
      if (!has) break;
      std::uint64_t size = 0;
      // Every size must be an unsigned integer within 64 bits. The sizes are multiplied into
      // shape_ only, for size_fault, and are not stored.
      if (!reader_.read_u64(size, kIntegerType)) return false;
      shape_.multiply(size);
    }
    reader_.skip_peeked();  // the closing bracket
    return true;
  }

  bool read_offsets(TensorEntry& entry) {
    if (reader_.skip_whitespace() != '[') return reader_.fail_wrong_type("a tuple of size 2");
    reader_.skip_peeked();
    bool first = true;
    // One loop fills start and then end. Fewer than two elements fail with the count seen (0 or
    // 1), and more than two are counted by expect_no_more.
    std::uint64_t* targets[2] = {&entry.start, &entry.end};
    for (std::uint64_t i = 0; i < 2; ++i) {
      bool has = false;
      if (!reader_.at_next_element(first, has)) return false;
      if (!has) return reader_.fail_without_position(invalid_length_message(i, "a tuple of size 2"));
      if (!reader_.read_u64(*targets[i], kIntegerType)) return false;
    }
    return expect_no_more(first, 2, "2 elements in sequence");
  }

  Reader reader_;
  std::uint64_t value_at_;
  ElementCount shape_;
  std::string text_;
};

}  // namespace

std::optional<JsonError> HeaderParser::read(std::string_view text, TensorIndex& index, std::vector<std::uint64_t>& hashes) {
  Reader reader = reader_over(text);
  std::vector<RawMember> members;
  bool metadata_seen = false;
  std::string key;
  std::string value;

  // The metadata may be null or an object whose values are all strings. A key repeated inside it
  // keeps its last value through insert_or_assign.
  const auto read_metadata = [&]() {
    bool is_null = false;
    if (!reader.read_null(is_null)) return false;
    if (is_null) return true;
    return reader.read_object_body("a map", [&]() {
      bool first = true;
      for (;;) {
        bool has = false;
        if (!reader.read_next_key(first, has, key)) return false;
        if (!has) return true;
        if (!reader.read_colon() || !reader.read_string(value, "a string")) return false;
        index.metadata_.insert_or_assign(key, value);
      }
    });
  };

  const auto interpret_members = [&]() {
    index.entries_.reserve(members.size());
    hashes.reserve(members.size());
    for (const RawMember& member : members) {
      TensorEntry entry;
      // Each value is read again from its own substring. member.begin is passed so that shape_at
      // points into the whole text.
      TensorValueReader value_reader(text.substr(member.begin, member.end - member.begin), member.begin);
      if (auto error = value_reader.read(entry)) return reader.fail(std::move(*error));
      entry.name_at = member.name_at;
      entry.name_size = member.name_size;
      entry.name_is_decoded = member.name_is_decoded;
      index.entries_.push_back(entry);
      // The hash is taken of index.name(entry), the decoded name when escapes were used, so
      // lookups by the decoded name match it.
      hashes.push_back(NameTable::hash(index.name(entry)));
    }
    return true;
  };

  const auto visit_members = [&]() {
    bool first = true;
    for (;;) {
      bool has = false;
      if (!reader.at_next_key(first, has)) return false;
      if (!has) break;
      reader.skip_peeked();
      const std::uint64_t key_begin = reader.offset();
      if (!reader.read_string_rest(key)) return false;
      const std::uint64_t raw_length = reader.offset() - 1 - key_begin;
      if (key == "__metadata__") {
        // Only a repeated "__metadata__" fails here. Repeated tensor names are all recorded and
        // left for TensorIndex::index_names to resolve.
        if (metadata_seen) return reader.fail_without_position(duplicate_field_message("__metadata__"));
        metadata_seen = true;
        if (!reader.read_colon() || !read_metadata()) return false;
        continue;
      }
      // Without escapes the decoded name is the raw text: keep where it is.
      const bool decoded = raw_length != key.size();
      if (decoded) index.decoded_names_.emplace_back(key);
      const auto name_at = static_cast<std::uint32_t>(decoded ? index.decoded_names_.size() - 1 : key_begin);
      if (!reader.read_colon()) return false;
      // A negative result with no error recorded is left for check_value to report.
      if (reader.skip_whitespace() < 0 && reader.has_error()) return false;
      const std::uint64_t begin = reader.consumed_offset();
      if (!reader.check_value()) return false;
      // check_value validates the value's syntax and moves past it, so [begin, consumed_offset) is
      // exactly the value's text.
      members.push_back(RawMember{name_at, static_cast<std::uint32_t>(key.size()), decoded, begin, reader.consumed_offset()});
    }
    return interpret_members();
  };

  if (!reader.read_object_body(kHeaderRecord, visit_members) || !reader.read_end()) return reader.take_error();
  return std::nullopt;
}

}  // namespace tolva
