#include "tolva/tools/safetensors_writer.hpp"

#include <limits>
#include <set>
#include <string_view>

#include "file_output.hpp"
#include "json_text.hpp"
#include "tolva/tools/element_type.hpp"

namespace tolva {
namespace {

// Readers refuse longer headers.
constexpr std::uint64_t max_header_length = 100000000;

std::unexpected<std::string> tensor_error(const PlannedTensor& tensor, std::string_view what) {
  return std::unexpected("tensor " + json_quoted(tensor.name) + ": " + std::string(what));
}

void append_tensor(std::string& header, const PlannedTensor& tensor, std::uint64_t start,
                   std::uint64_t end) {
  append_json_string(header, tensor.name);
  header += ":{\"dtype\":";
  append_json_string(header, tensor.dtype);
  header += ",\"shape\":[";
  for (std::size_t i = 0; i < tensor.shape.size(); ++i) {
    if (i != 0) header += ',';
    header += std::to_string(tensor.shape[i]);
  }
  header += "],\"data_offsets\":[";
  header += std::to_string(start);
  header += ',';
  header += std::to_string(end);
  header += "]}";
}

}  // namespace

std::expected<SafetensorsLayout, std::string> safetensors_layout(
    std::span<const PlannedTensor> tensors, const HeaderOptions& options) {
  SafetensorsLayout layout;
  std::string& header = layout.header;
  header = "{";
  if (options.metadata) header += "\"__metadata__\":{\"format\":\"pt\"}";

  std::set<std::string_view> seen;
  std::uint64_t offset = 0;
  for (const PlannedTensor& tensor : tensors) {
    if (tensor.name == "__metadata__") {
      return tensor_error(tensor, "the name is reserved for the header's metadata");
    }
    if (!is_valid_utf8(tensor.name)) return tensor_error(tensor, "the name is not valid UTF-8");
    if (!seen.insert(tensor.name).second) return tensor_error(tensor, "the name occurs twice");
    const auto bits = element_bits(tensor.dtype);
    if (!bits) return tensor_error(tensor, "unknown element type " + json_quoted(tensor.dtype));
    const auto count = element_count(tensor.shape);
    std::uint64_t total_bits = 0;
    if (!count || __builtin_mul_overflow(*count, *bits, &total_bits)) {
      return tensor_error(tensor, "shape " + shape_text(tensor.shape) + " of " + tensor.dtype +
                                      " overflows 64 bits");
    }
    if (total_bits % 8 != 0) {
      return tensor_error(tensor, "shape " + shape_text(tensor.shape) + " of " + tensor.dtype +
                                      " is " + std::to_string(total_bits) +
                                      " bits, not a whole number of bytes");
    }
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, total_bits / 8, &end)) {
      return tensor_error(tensor, "the data section overflows 64 bits");
    }
    if (header.size() > 1) header += ',';
    append_tensor(header, tensor, offset, end);
    offset = end;
  }
  header += '}';
  // Pad with spaces so that the data section starts on an 8-byte boundary.
  header.append((8 - header.size() % 8) % 8, ' ');
  layout.data_size = offset;

  if (header.size() > max_header_length) {
    return std::unexpected("header of " + std::to_string(header.size()) +
                           " bytes exceeds the 100000000-byte limit of readers");
  }
  constexpr auto max_file_size = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (layout.data_size > max_file_size - 8 - header.size()) {
    return std::unexpected("data section of " + std::to_string(layout.data_size) +
                           " bytes is too large for a file");
  }
  return layout;
}

std::expected<std::string, std::string> safetensors_header(std::span<const PlannedTensor> tensors,
                                                           const HeaderOptions& options) {
  auto layout = safetensors_layout(tensors, options);
  if (!layout) return std::unexpected(std::move(layout.error()));
  return std::move(layout->header);
}

std::expected<void, std::string> write_safetensors(const std::filesystem::path& path,
                                                   std::span<const PlannedTensor> tensors,
                                                   const WriteOptions& options) {
  auto layout = safetensors_layout(tensors, options.header);
  if (!layout) return std::unexpected(std::move(layout.error()));
  return write_safetensors(path, *layout, options.fill);
}

std::expected<void, std::string> write_safetensors(const std::filesystem::path& path,
                                                   const SafetensorsLayout& layout,
                                                   DataFill fill) {
  constexpr auto max_file_size = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (layout.header.size() > max_file_size - 8 ||
      layout.data_size > max_file_size - 8 - layout.header.size()) {
    return std::unexpected("checkpoint is too large for a file");
  }
  // The header length comes first, as a little-endian 64-bit integer.
  std::string prefix(8, '\0');
  std::uint64_t length = layout.header.size();
  for (char& byte : prefix) {
    byte = static_cast<char>(length & 0xFF);
    length >>= 8;
  }
  prefix += layout.header;
  return write_file(path, prefix, layout.file_size(), fill);
}

}  // namespace tolva
