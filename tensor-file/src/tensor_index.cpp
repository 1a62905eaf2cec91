#include "tolva/tensor-file/tensor_index.hpp"

#include "header_parser.hpp"

namespace tolva {
namespace {

std::uint64_t read_le64(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

std::expected<TensorIndex, TensorFileError> TensorIndex::parse(std::span<const std::uint8_t> file,
                                                                const HeaderParseOptions& options) {
  using Kind = TensorFileError::Kind;
  if (file.size() < 8) return std::unexpected(TensorFileError(Kind::HeaderTooSmall));
  const std::uint64_t header_length = read_le64(file.data());
  if (header_length > kMaxHeaderLength) return std::unexpected(TensorFileError(Kind::HeaderTooLarge));
  if (file.size() - 8 < header_length) return std::unexpected(TensorFileError(Kind::InvalidHeaderLength));

  const std::string_view text(reinterpret_cast<const char*>(file.data() + 8), header_length);
  if (const auto utf8_error = check_utf8(text)) return std::unexpected(TensorFileError::invalid_header(*utf8_error));

  TensorIndex index;
  if (auto json_error = HeaderParser::read(text, options, index)) {
    return std::unexpected(TensorFileError::invalid_header_deserialization(std::move(*json_error)));
  }
  HeaderParser::sort_and_index(index);

  // The tensors must tile the data section: each starts where the previous ended.
  std::uint64_t expected_start = 0;
  for (const TensorEntry& entry : index.entries_) {
    if (entry.start != expected_start || entry.end < entry.start) {
      return std::unexpected(TensorFileError::invalid_offset(std::string(entry.name)));
    }
    expected_start = entry.end;
    std::uint64_t elements = 1;
    for (std::uint64_t size : index.shape(entry)) {
      if (__builtin_mul_overflow(elements, size, &elements)) {
        return std::unexpected(TensorFileError(Kind::ValidationOverflow));
      }
    }
    std::uint64_t bits = 0;
    if (__builtin_mul_overflow(elements, element_bits(entry.dtype), &bits)) {
      return std::unexpected(TensorFileError(Kind::ValidationOverflow));
    }
    if (bits % 8 != 0) return std::unexpected(TensorFileError(Kind::MisalignedSlice));
    if (entry.end - entry.start != bits / 8) return std::unexpected(TensorFileError(Kind::TensorInvalidInfo));
  }
  // Compared against the data section's length, so that huge offsets cannot wrap.
  const std::uint64_t data_length = file.size() - 8 - header_length;
  if (expected_start != data_length) return std::unexpected(TensorFileError(Kind::MetadataIncompleteBuffer));

  index.data_ = file.subspan(8 + header_length);
  return index;
}

std::expected<TensorDescriptor, TensorFileError> TensorIndex::find(std::string_view name) const {
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) return std::unexpected(TensorFileError::tensor_not_found(std::string(name)));
  const TensorEntry& entry = entries_[it->second];
  const auto sizes = shape(entry);
  return TensorDescriptor{entry.dtype, std::vector<std::uint64_t>(sizes.begin(), sizes.end()),
                          data_.subspan(entry.start, entry.end - entry.start)};
}

std::vector<std::string_view> TensorIndex::tensor_names() const {
  std::vector<std::string_view> names;
  names.reserve(entries_.size());
  for (const TensorEntry& entry : entries_) names.push_back(entry.name);
  return names;
}

}  // namespace tolva
