#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolva/json/json_error.hpp"
#include "tolva/json/unique_fd.hpp"
#include "tolva/tensor-file/name_table.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva {

enum class ReaderChoice : std::uint8_t;

// One member of "weight_map": a tensor and the shard file that holds it,
// 8 bytes (an index can list a million). Its name is read through the index
// that lists it (SafetensorsIndexFile::tensor).
struct WeightMapEntry {
  std::uint32_t name_at = 0;       // offset in the index's text, or number of a copied name
  std::uint32_t shard_number = 0;  // the shard's place among shard_names(), in order of first mention
};

// model.safetensors.index.json: {"metadata": {"total_size": N}, "weight_map": {"tensor": "shard", ...}}.
// Move-only: the names view the index's own storage.
class SafetensorsIndexFile {
 public:
  static constexpr std::string_view kFileName = "model.safetensors.index.json";

  SafetensorsIndexFile() = default;
  SafetensorsIndexFile(SafetensorsIndexFile&&) = default;
  SafetensorsIndexFile& operator=(SafetensorsIndexFile&&) = default;
  SafetensorsIndexFile(const SafetensorsIndexFile&) = delete;
  SafetensorsIndexFile& operator=(const SafetensorsIndexFile&) = delete;

  std::optional<std::uint64_t> total_size() const { return total_size_; }  // absent when the metadata does not give it
  const std::vector<WeightMapEntry>& weight_map() const { return weight_map_; }  // in the file's order
  // The tensor's name: a view of the index's text where it is spelled
  // plainly (ending at its closing quote), else of a copy.
  std::string_view tensor(const WeightMapEntry& entry) const {
    if (!copied_names_.empty()) return copied_names_[entry.name_at];
    const char* name = text_.data() + entry.name_at;
    const void* end = std::memchr(name, '"', text_.size() - entry.name_at);
    // A file changed under its mapping since it was read may have lost the quote.
    return std::string_view(name, end != nullptr ? static_cast<const char*>(end) : text_.data() + text_.size());
  }
  // The text the names view, in place; empty when the names are copies.
  std::string_view text() const { return copied_names_.empty() ? text_ : std::string_view(); }
  // Each shard file name once, in order of first mention.
  const std::vector<std::string_view>& shard_names() const { return shard_names_; }
  std::string_view shard(const WeightMapEntry& entry) const { return shard_names_[entry.shard_number]; }
  // The member for `tensor`, or null: through the name table when there is
  // one, else by halves over the names, which the index then lists in
  // increasing order. `hash` is the name's NameTable::hash.
  const WeightMapEntry* find(std::string_view tensor) const { return find(tensor, NameTable::hash(tensor)); }
  const WeightMapEntry* find(std::string_view tensor, std::uint64_t hash) const;
  // Builds the name table if the reader left it out (names in order need
  // none), for a caller about to look up many names.
  void prepare_lookups();

 private:
  friend class SafetensorsIndexReader;
  friend class FastIndexReader;
  friend std::expected<SafetensorsIndexFile, JsonError> read_index_text(std::shared_ptr<const void> owner,
                                                                        std::string_view text, ReaderChoice reading);

  bool index_names();

  std::optional<std::uint64_t> total_size_;
  std::vector<WeightMapEntry> weight_map_;
  std::vector<std::string_view> shard_names_;
  // The text the names are spelled in, when they view it; the exact reader
  // copies them instead (escapes may change them), in place in a deque.
  std::string_view text_;
  std::shared_ptr<const void> text_owner_;
  std::vector<std::string_view> copied_names_;
  std::deque<std::string> copies_;
  // The names strictly increase (bytewise): none repeats, and find may halve.
  bool names_in_order_ = false;
  bool has_table_ = false;
  NameTable by_tensor_;  // tensor name → number in weight_map_, when has_table_
};

// Reads the index from its bytes with the JSON reader core. "weight_map" is
// required and maps each tensor once to a plain file name (not empty, no "/",
// not "." or "..", no NUL): a shard is always a file of the model directory.
// "total_size" is a non-negative integer (an integral float is accepted) or
// null; other keys are skipped.
std::expected<SafetensorsIndexFile, JsonError> read_safetensors_index(std::span<const std::uint8_t> bytes);

// The same, the entries viewing `bytes` in place: they must outlive the index.
std::expected<SafetensorsIndexFile, JsonError> read_safetensors_index_in_place(std::span<const std::uint8_t> bytes);

// The same from an open regular file, read whole (mapped read-only when it
// is large); the descriptor is closed before this returns.
std::expected<SafetensorsIndexFile, std::variant<IoError, JsonError>> read_safetensors_index(UniqueFd file);

}  // namespace tolva
