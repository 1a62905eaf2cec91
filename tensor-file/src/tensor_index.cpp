#include "tolva/tensor-file/tensor_index.hpp"

#include <algorithm>

#include "fast_header_reader.hpp"
#include "header_parser.hpp"
#include "parse_tensor_index.hpp"
#include "size_fault.hpp"
#include "tolva/platform/memory_advice.hpp"

namespace tolva {
namespace {

std::uint64_t read_le64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The fewest header bytes a tensor member of the common form takes:
// "":{"dtype":"F4","shape":[],"data_offsets":[0,0]}, and a comma.
constexpr std::uint64_t kLeastMemberBytes = 50;
// The bytes a member takes in the headers of published models, whose names
// run to tens of bytes (about 120 in SigLIP's).
constexpr std::uint64_t kTypicalMemberBytes = 100;
constexpr std::uint64_t kLargeHeaderBytes = std::uint64_t{1} << 20;

}  // namespace

std::expected<TensorIndex, TensorFileError> parse_tensor_index(std::span<const std::uint8_t> head,
                                                               std::uint64_t file_size, const HeaderParseOptions& options,
                                                               ReaderChoice reading) {
  using Kind = TensorFileError::Kind;
  if (file_size < 8 || head.size() < 8) return std::unexpected(TensorFileError(Kind::HeaderTooSmall));
  const std::uint64_t header_length = read_le64(head.data());
  if (header_length > TensorIndex::kMaxHeaderLength) return std::unexpected(TensorFileError(Kind::HeaderTooLarge));
  // A head shorter than the header it announces is the caller's fault, told as what it looks like.
  if (file_size - 8 < header_length || head.size() - 8 < header_length) {
    return std::unexpected(TensorFileError(Kind::InvalidHeaderLength));
  }

  const std::string_view text(reinterpret_cast<const char*>(head.data() + 8), header_length);
  populate_for_reading(text.data(), text.size());
  if (const auto utf8_error = check_utf8(text)) return std::unexpected(TensorFileError::invalid_header(*utf8_error));

  TensorIndex index;
  index.text_ = text.data();
  // A large header gets room for every member a header of the common form
  // can hold, reserved but untouched beyond what is used: tables of megabytes
  // never move while they grow. A small one gets room for the members that
  // headers of its size hold, its pages made at once: every page a process
  // touches costs, and the tables grow on the rare header of smaller members.
  std::vector<std::uint64_t> hashes;
  const bool large = header_length > kLargeHeaderBytes;
  const std::uint64_t room = large ? header_length / kLeastMemberBytes + 1 : header_length / kTypicalMemberBytes + 16;
  // The name table makes its own slots' pages.
  if (!large) {
    reserve_populated(index.entries_, room);
    reserve_populated(hashes, room);
  } else {
    index.entries_.reserve(room);
    hashes.reserve(room);
    advise_huge_pages(index.entries_.data(), room * sizeof(TensorEntry));
    advise_huge_pages(hashes.data(), room * sizeof(std::uint64_t));
  }
  if (reading != ReaderChoice::fast_where_it_can || !FastHeaderReader::read(text, index, hashes)) {
    index.entries_.clear();
    index.metadata_.clear();
    hashes.clear();
    if (auto json_error = HeaderParser::read(text, index, hashes)) {
      return std::unexpected(TensorFileError::invalid_header_deserialization(std::move(*json_error)));
    }
  }
  index.index_names(hashes, options);
  const bool reordered = index.sort_entries();
  if (options.keep_name_hashes) {
    if (reordered) {
      for (std::size_t i = 0; i < index.entries_.size(); ++i) hashes[i] = NameTable::hash(index.name(index.entries_[i]));
    }
    index.name_hashes_ = std::move(hashes);
  }
  hashes = {};

  // The tensors must tile the data section: each starts where the previous ended.
  std::uint64_t expected_start = 0;
  const auto fault = index.repeated_names_.empty() || !options.keep_replaced_entries
                         ? index.first_tiling_fault<false>(expected_start)
                         : index.first_tiling_fault<true>(expected_start);
  if (fault) return std::unexpected(std::move(*fault));
  // Compared against the data section's length, so that huge offsets cannot wrap.
  const std::uint64_t data_length = file_size - 8 - header_length;
  if (expected_start != data_length) return std::unexpected(TensorFileError(Kind::MetadataIncompleteBuffer));

  // The data section, when the head is the whole file.
  if (head.size() == file_size) {
    index.data_ = head.subspan(8 + header_length);
    index.data_read_ = true;
  }
  return index;
}

std::expected<TensorIndex, TensorFileError> TensorIndex::parse(std::span<const std::uint8_t> file,
                                                                const HeaderParseOptions& options) {
  return parse_tensor_index(file, options, ReaderChoice::fast_where_it_can);
}

std::expected<TensorIndex, TensorFileError> TensorIndex::parse_header(std::span<const std::uint8_t> head,
                                                                       std::uint64_t file_size,
                                                                       const HeaderParseOptions& options) {
  return parse_tensor_index(head, file_size, options, ReaderChoice::fast_where_it_can);
}

std::uint64_t TensorIndex::header_bytes(std::span<const std::uint8_t, 8> length_bytes, std::uint64_t file_size) {
  const std::uint64_t header_length = read_le64(length_bytes.data());
  // Anything the parse refuses from the length alone needs no more than the file or the length itself.
  if (file_size < 8 || header_length > kMaxHeaderLength || file_size - 8 < header_length) return std::min<std::uint64_t>(file_size, 8);
  return 8 + header_length;
}

void TensorIndex::index_names(std::vector<std::uint64_t>& hashes, const HeaderParseOptions& options) {
  const auto name_of = [this](std::uint32_t number) { return name(entries_[number]); };
  by_name_.reset(entries_.size());
  // The table is far larger than the caches for big headers: its slots are
  // fetched a few names ahead.
  constexpr std::size_t kAhead = 16;
  std::uint32_t kept = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i + kAhead < hashes.size()) by_name_.prefetch(hashes[i + kAhead]);
    TensorEntry entry = entries_[i];
    const std::string_view entry_name = name(entry);
    const std::uint32_t earlier = by_name_.find_or_insert(entry_name, hashes[i], kept, name_of);
    if (earlier == NameTable::kAbsent) {
      hashes[kept] = hashes[i];
      entries_[kept++] = entry;
      continue;
    }
    // A name given again: its later entry is the one that counts.
    TensorEntry& replaced = entries_[earlier];
    if (!replaced.name_repeated) repeated_names_.push_back(entry_name);
    entry.name_repeated = 1;
    if (options.keep_replaced_entries) {
      replaced.replaced = true;
      by_name_.assign(entry_name, hashes[i], kept, name_of);
      hashes[kept] = hashes[i];
      entries_[kept++] = entry;
    } else {
      replaced = entry;
    }
  }
  entries_.resize(kept);
  hashes.resize(kept);
}

template <bool kHasReplacedEntries>
std::optional<TensorFileError> TensorIndex::first_tiling_fault(std::uint64_t& end) const {
  using Kind = TensorFileError::Kind;
  std::uint64_t at = end;  // kept in a register, not written through `end` at every entry
  for (const TensorEntry& entry : entries_) {
    // A kept entry over the very bytes of the one that replaced it adds
    // nothing: the data section is checked as the later entry alone tiles it.
    if constexpr (kHasReplacedEntries) {
      if (entry.replaced && has_same_bytes_as_replacement(entry)) continue;
    }
    if (entry.start != at || entry.end < entry.start) return TensorFileError::invalid_offset(std::string(name(entry)));
    at = entry.end;
    switch (static_cast<SizeFault>(entry.size_fault)) {
      case SizeFault::None:
        break;
      case SizeFault::Overflow:
        return TensorFileError(Kind::ValidationOverflow);
      case SizeFault::Misaligned:
        return TensorFileError(Kind::MisalignedSlice);
      case SizeFault::WrongLength:
        return TensorFileError(Kind::TensorInvalidInfo);
    }
  }
  end = at;
  return std::nullopt;
}

std::optional<std::uint64_t> TensorIndex::shape_elements(const TensorEntry& entry) const {
  if (static_cast<SizeFault>(entry.size_fault) == SizeFault::None) return element_count(entry);
  ElementCount count;
  for (const std::uint64_t size : shape(entry)) count.multiply(size);
  if (count.overflowed) return std::nullopt;
  return count.value;
}

bool TensorIndex::has_same_bytes_as_replacement(const TensorEntry& replaced) const {
  const TensorEntry* later = find_entry(name(replaced));
  return later != nullptr && later->start == replaced.start && later->end == replaced.end;
}

bool TensorIndex::sort_entries() {
  // Data order. Entries with equal offsets (empty tensors) are ordered by name,
  // so that neither the order nor any error depends on how the header lists them.
  const auto data_order = [this](const TensorEntry& a, const TensorEntry& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return name(a) < name(b);
  };
  // Writers list the tensors in data order: then the table already holds
  // every entry's final position.
  if (std::is_sorted(entries_.begin(), entries_.end(), data_order)) return false;
  std::sort(entries_.begin(), entries_.end(), data_order);
  const auto name_of = [this](std::uint32_t number) { return name(entries_[number]); };
  by_name_.reset(entries_.size());
  for (std::uint32_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].replaced) continue;
    const std::string_view entry_name = name(entries_[i]);
    by_name_.find_or_insert(entry_name, NameTable::hash(entry_name), i, name_of);
  }
  return true;
}

std::expected<TensorDescriptor, TensorFileError> TensorIndex::find(std::string_view name) const {
  const TensorEntry* found = find_entry(name);
  if (found == nullptr) return std::unexpected(TensorFileError::tensor_not_found(std::string(name)));
  const TensorEntry& entry = *found;
  const TensorShape sizes = shape(entry);
  return TensorDescriptor{entry.dtype, std::vector<std::uint64_t>(sizes.begin(), sizes.end()),
                          data_read_ ? data_.subspan(entry.start, entry.end - entry.start) : data_};
}

const TensorEntry* TensorIndex::find_entry(std::string_view name) const {
  return find_entry(name, NameTable::hash(name));
}

const TensorEntry* TensorIndex::find_entry(std::string_view name, std::uint64_t hash) const {
  const auto name_of = [this](std::uint32_t number) { return this->name(entries_[number]); };
  const std::uint32_t number = by_name_.find(name, hash, name_of);
  return number == NameTable::kAbsent ? nullptr : &entries_[number];
}

std::vector<std::string_view> TensorIndex::tensor_names() const {
  std::vector<std::string_view> names;
  names.reserve(entries_.size());
  for (const TensorEntry& entry : entries_) names.push_back(name(entry));
  return names;
}

}  // namespace tolva
