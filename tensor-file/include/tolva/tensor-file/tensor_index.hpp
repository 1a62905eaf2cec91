#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/tensor-file/name_table.hpp"
#include "tolva/tensor-file/tensor_descriptor.hpp"
#include "tolva/tensor-file/tensor_entry.hpp"
#include "tolva/tensor-file/tensor_file_error.hpp"
#include "tolva/tensor-file/tensor_shape.hpp"

namespace tolva {

enum class ReaderChoice : std::uint8_t;

struct HeaderParseOptions {
  // A name given more than once normally keeps only its later entry, and the
  // bytes of the earlier one are then covered by no tensor. With this set every
  // entry stays (the earlier ones marked `replaced`), so that the data section
  // can still be checked whole and the repetition reported for what it is.
  // An earlier entry over exactly the bytes of the later one is kept too, but
  // the data section is checked without it, as the later entry alone tiles it.
  bool keep_replaced_entries = false;
  // Keep each entry's NameTable::hash (name_hashes()), which the parse
  // computes anyway, for a caller that looks the names up in other tables.
  bool keep_name_hashes = false;
};

// The parsed header of one weight file: the tensors in data order and a table
// from name to entry. Views into the file's bytes, which must outlive it.
class TensorIndex {
 public:
  // Headers above this many bytes are refused before anything is read.
  static constexpr std::uint64_t kMaxHeaderLength = 100'000'000;

  // Move-only: names that escapes changed are viewed in this index's own
  // storage, so a copy would point into the original.
  TensorIndex() = default;
  TensorIndex(TensorIndex&&) = default;
  TensorIndex& operator=(TensorIndex&&) = default;
  TensorIndex(const TensorIndex&) = delete;
  TensorIndex& operator=(const TensorIndex&) = delete;

  // Parses and checks the whole file: the 8-byte little-endian header length,
  // the header text (UTF-8, one JSON object) and every tensor's offsets and size.
  static std::expected<TensorIndex, TensorFileError> parse(std::span<const std::uint8_t> file,
                                                           const HeaderParseOptions& options = {});
  // The same checks from the first bytes of a file of `file_size` bytes: `head`
  // holds at least the 8-byte length and the header it gives (or the whole
  // file, if shorter). The data section is not read, so data_section() is
  // empty; for a caller that needs the header alone and maps no more of the file.
  static std::expected<TensorIndex, TensorFileError> parse_header(std::span<const std::uint8_t> head,
                                                                  std::uint64_t file_size,
                                                                  const HeaderParseOptions& options = {});
  // The bytes parse_header needs of a file whose first 8 bytes are `length_bytes`
  // and whose size is `file_size`.
  static std::uint64_t header_bytes(std::span<const std::uint8_t, 8> length_bytes, std::uint64_t file_size);

  std::expected<TensorDescriptor, TensorFileError> find(std::string_view name) const;
  // The entry of `name` without copying anything out of it; null when the
  // header has no such tensor. Points into entries().
  const TensorEntry* find_entry(std::string_view name) const;
  // The same with the name's NameTable::hash already computed: one name is
  // then looked up in several indexes for the price of one hash.
  const TensorEntry* find_entry(std::string_view name, std::uint64_t hash) const;
  // Brings the table's slot for `hash` towards the cache, for a caller that
  // looks up many names one after another.
  void prefetch(std::uint64_t hash) const { by_name_.prefetch(hash); }

  // Every tensor's name, in data order.
  std::vector<std::string_view> tensor_names() const;

  const std::vector<TensorEntry>& entries() const { return entries_; }
  // Read an entry's name and shape through these: how the index stores them is its own affair.
  std::string_view name(const TensorEntry& entry) const {
    if (entry.name_is_decoded) return decoded_names_[entry.name_at];
    return std::string_view(text_ + entry.name_at, entry.name_size);
  }
  TensorShape shape(const TensorEntry& entry) const { return TensorShape(text_ + entry.shape_at); }
  // The product of the shape's sizes, known to fit in 64 bits once the parse has passed.
  static std::uint64_t element_count(const TensorEntry& entry) {
    return (entry.end - entry.start) * 8 / element_bits(entry.dtype);
  }
  // The product of the entry's shape, nothing past 64 bits. The header text
  // is read only for an entry whose bytes the parse did not find to fit its
  // shape (at most an earlier entry that a later one over the same bytes
  // replaced): the others' bytes tell it.
  std::optional<std::uint64_t> shape_elements(const TensorEntry& entry) const;
  // The "__metadata__" strings, if the header had any.
  // The NameTable::hash of each entry's name, in the order of entries();
  // empty unless the parse was asked to keep them.
  const std::vector<std::uint64_t>& name_hashes() const { return name_hashes_; }
  const std::map<std::string, std::string>& metadata() const { return metadata_; }
  // Empty after parse_header, when find() also gives every tensor empty data.
  std::span<const std::uint8_t> data_section() const { return data_; }
  // Names the header gives more than once, each once, in the order of their
  // first repetition (filled whether or not the replaced entries are kept).
  const std::vector<std::string_view>& repeated_names() const { return repeated_names_; }

 private:
  friend class HeaderParser;
  friend class FastHeaderReader;
  friend std::expected<TensorIndex, TensorFileError> parse_tensor_index(std::span<const std::uint8_t> head,
                                                                        std::uint64_t file_size,
                                                                        const HeaderParseOptions& options,
                                                                        ReaderChoice reading);

  // The tables of a header read in document order (`hashes` those of the
  // names, left in the order of the entries kept): repetitions resolved,
  // name table built.
  void index_names(std::vector<std::uint64_t>& hashes, const HeaderParseOptions& options);
  // Data order, the name table following it; whether the entries moved.
  bool sort_entries();
  // Whether a replaced entry spans exactly the bytes of the entry that replaced it.
  bool has_same_bytes_as_replacement(const TensorEntry& replaced) const;
  // The first entry, in data order, that does not continue the data section
  // from `end` or whose size is wrong; `end` is left where the tiling reached.
  // Entries replaced by one over the same bytes are skipped, when there are any.
  template <bool kHasReplacedEntries>
  std::optional<TensorFileError> first_tiling_fault(std::uint64_t& end) const;

  const char* text_ = nullptr;  // the header text, which names and shapes point into
  std::vector<TensorEntry> entries_;
  std::vector<std::uint64_t> name_hashes_;
  std::deque<std::string> decoded_names_;  // names that escapes changed; deque keeps views stable
  NameTable by_name_;
  std::map<std::string, std::string> metadata_;
  std::span<const std::uint8_t> data_;
  bool data_read_ = false;  // the parse had the whole file, data section included
  std::vector<std::string_view> repeated_names_;
};

}  // namespace tolva
