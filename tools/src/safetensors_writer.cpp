/*
 * Lays out and writes safetensors files: an 8-byte little-endian header length, a JSON header
 * giving each tensor's dtype, shape and byte range, and then the data in tensor order.
 * safetensors_layout checks names and sizes and computes the padded header, each tensor's byte
 * length and the data size. The first write_safetensors runs that layout and check_tensor_values
 * before it creates the file, then streams everything through an OutputFile. For each tensor it
 * uses given values when there are any and otherwise fills as DataFill says. The second overload
 * writes a precomputed layout through write_file with no per-tensor data.
 */
#include "tolva/tools/safetensors_writer.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include "file_output.hpp"
#include "json_text.hpp"
#include "output_file.hpp"
#include "tolva/tools/element_type.hpp"

namespace tolva {
namespace {

// Readers refuse longer headers.
constexpr std::uint64_t max_header_length = 100000000;

std::unexpected<std::string> tensor_error(const PlannedTensor& tensor, std::string_view what) {
  return std::unexpected("tensor " + json_quoted(tensor.name) + ": " + std::string(what));
}

// Each entry is compact, for example "w":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]}, and
// the offsets count from the start of the data section.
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

// Element count times element bits, in whole bytes; nothing when that
// overflows or is not a whole number of bytes.
std::optional<std::uint64_t> byte_length(const PlannedTensor& tensor) {
  const auto count = element_count(tensor.shape);
  const auto bits = element_bits(tensor.dtype);
  std::uint64_t total_bits = 0;
  // For example, shape [3] of a 4-bit type gives 12 bits, which is not a whole number of bytes, so
  // there is no length.
  if (!count || !bits || __builtin_mul_overflow(*count, *bits, &total_bits) || total_bits % 8 != 0) {
    return std::nullopt;
  }
  return total_bits / 8;
}

// The header length comes first, as a little-endian 64-bit integer.
std::string length_prefix(std::uint64_t length) {
  std::string prefix(8, '\0');
  for (char& byte : prefix) {
    // The lowest byte comes first: 264 becomes 08 01 00 00 00 00 00 00.
    byte = static_cast<char>(length & 0xFF);
    length >>= 8;
  }
  return prefix;
}

// FNV-1a of the name, mixed into the seed.
std::uint64_t tensor_seed(std::uint64_t seed, std::string_view name) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ULL;
  }
  // The result depends only on the seed and the tensor's name, never on where the tensor stands in
  // the list.
  return seed ^ hash;
}

}  // namespace

std::expected<SafetensorsLayout, std::string> safetensors_layout(
    std::span<const PlannedTensor> tensors, const HeaderOptions& options) {
  SafetensorsLayout layout;
  std::string& header = layout.header;
  header = "{";
  // The metadata entry, when it is asked for, comes before every tensor.
  if (options.metadata) header += "\"__metadata__\":{\"format\":\"pt\"}";

  // seen holds views into the tensors' own names, which stay valid for the whole loop.
  std::set<std::string_view> seen;
  std::uint64_t offset = 0;
  for (const PlannedTensor& tensor : tensors) {
    if (tensor.name == "__metadata__") {
      return tensor_error(tensor, "the name is reserved for the header's metadata");
    }
    if (!is_valid_utf8(tensor.name)) return tensor_error(tensor, "the name is not valid UTF-8");
    // A second use of a name is accepted only when repeatable_names lists it; the header then
    // holds that key more than once.
    if (!seen.insert(tensor.name).second &&
        std::find(options.repeatable_names.begin(), options.repeatable_names.end(), tensor.name) ==
            options.repeatable_names.end()) {
      return tensor_error(tensor, "the name occurs twice");
    }
    const auto bits = element_bits(tensor.dtype);
    if (!bits) return tensor_error(tensor, "unknown element type " + json_quoted(tensor.dtype));
    const auto count = element_count(tensor.shape);
    std::uint64_t total_bits = 0;
    // A failed element_count is itself a 64-bit overflow, so both cases share the message.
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
    // Offsets run on from one tensor to the next: tensors of 24 and 8 bytes get [0,24] and
    // [24,32].
    if (__builtin_add_overflow(offset, total_bits / 8, &end)) {
      return tensor_error(tensor, "the data section overflows 64 bits");
    }
    // A size above 1 means metadata or an earlier tensor follows the brace, so a separator is
    // needed.
    if (header.size() > 1) header += ',';
    append_tensor(header, tensor, offset, end);
    layout.byte_lengths.push_back(end - offset);
    offset = end;
  }
  header += '}';
  // Pad with spaces so that the data section starts on an 8-byte boundary.
  header.append((8 - header.size() % 8) % 8, ' ');
  layout.data_size = offset;

  // The limit is checked after padding, so it applies to the length actually written.
  if (header.size() > max_header_length) {
    return std::unexpected("header of " + std::to_string(header.size()) +
                           " bytes exceeds the 100000000-byte limit of readers");
  }
  constexpr auto max_file_size = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // The whole file must fit in off_t. Because the header is already at most 100000000 bytes, the
  // subtraction cannot wrap.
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

std::expected<void, std::string> check_tensor_values(std::span<const PlannedTensor> tensors,
                                                     std::span<const TensorValues> values) {
  // Without values there is nothing to match, and tensors are filled as the caller chose.
  if (values.empty()) return {};
  std::map<std::string_view, const PlannedTensor*> by_name;
  for (const PlannedTensor& tensor : tensors) by_name.emplace(tensor.name, &tensor);
  std::set<std::string_view> given;
  for (const TensorValues& value : values) {
    const auto found = by_name.find(value.name);
    if (found == by_name.end()) {
      return std::unexpected("no tensor " + json_quoted(value.name) + " to give values to");
    }
    if (!given.insert(value.name).second) {
      return std::unexpected("values given twice for tensor " + json_quoted(value.name));
    }
    const auto* bytes = std::get_if<std::string>(&value.data);
    // Generators are not checked; they are asked for exactly the tensor's byte length when the
    // file is written.
    if (bytes == nullptr) continue;
    const PlannedTensor& tensor = *found->second;
    const auto length = byte_length(tensor);
    // Given bytes must match the tensor's byte length exactly. A tensor whose length cannot be
    // computed has its length reported as "its".
    if (length && *length == bytes->size()) continue;
    return tensor_error(tensor, std::to_string(bytes->size()) + " bytes of values given for " +
                                    (length ? std::to_string(*length) : std::string("its")) +
                                    " bytes of data");
  }
  return {};
}

std::expected<void, std::string> write_safetensors(const std::filesystem::path& path,
                                                   std::span<const PlannedTensor> tensors,
                                                   const WriteOptions& options) {
  auto layout = safetensors_layout(tensors, options.header);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // Every check runs before OutputFile::create, so bad input never truncates or removes an
  // existing file.
  if (auto checked = check_tensor_values(tensors, options.values); !checked) return checked;
  std::map<std::string_view, const TensorValues*> values;
  // Duplicate value names were already refused, so emplace drops nothing.
  for (const TensorValues& value : options.values) values.emplace(value.name, &value);

  auto file = OutputFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // The length written is that of the padded header, so readers find the data on an 8-byte
  // boundary.
  file->append(length_prefix(layout->header.size()));
  file->append(layout->header);
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    // byte_lengths lines up with tensors by index, because the layout added one entry per tensor
    // in the same order.
    const std::uint64_t length = layout->byte_lengths[i];
    if (const auto given = values.find(tensors[i].name); given != values.end()) {
      if (const auto* bytes = std::get_if<std::string>(&given->second->data)) {
        file->append(*bytes);
      } else {
        file->append_generated(length, std::get<DataGenerator>(given->second->data));
      }
      continue;
    }
    switch (options.fill) {
      // A hole takes no disk space, zeros are written out, and random values are seeded per tensor
      // name.
      case DataFill::hole: file->skip(length); break;
      case DataFill::zeros: file->append_zeros(length); break;
      case DataFill::random:
        file->append_generated(
            length, random_values(tensors[i].dtype, tensor_seed(options.random_seed, tensors[i].name)));
        break;
    }
  }
  return file->finish();
}

std::expected<void, std::string> write_safetensors(const std::filesystem::path& path,
                                                   const SafetensorsLayout& layout,
                                                   DataFill fill) {
  constexpr auto max_file_size = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // The header is tested first so that the second subtraction cannot wrap.
  if (layout.header.size() > max_file_size - 8 ||
      layout.data_size > max_file_size - 8 - layout.header.size()) {
    return std::unexpected("checkpoint is too large for a file");
  }
  // The layout holds sizes only, so it cannot say which element type random values should take.
  if (fill == DataFill::random) {
    return std::unexpected(std::string("random values need the tensors' element types"));
  }
  std::string prefix = length_prefix(layout.header.size());
  prefix += layout.header;
  return write_file(path, prefix, layout.file_size(), fill);
}

}  // namespace tolva
