#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tolva/tools/planned_tensor.hpp"
#include "tolva/tools/tensor_values.hpp"

namespace tolva {

struct HeaderOptions {
  // Write "__metadata__": {"format": "pt"} before the tensors.
  bool metadata = true;
  // Names that may occur twice in the header, to test readers against it;
  // every other repeated name is refused.
  std::vector<std::string> repeatable_names{};
};

// What a safetensors file of some tensors consists of: the header text
// (already padded) and the length of the data section behind it.
struct SafetensorsLayout {
  std::string header;          // N bytes; 8 + N is a multiple of 8
  std::uint64_t data_size = 0;
  std::vector<std::uint64_t> byte_lengths{};  // of each tensor, in data order

  // 8 + N + data_size; safetensors_layout guarantees it fits in an off_t.
  std::uint64_t file_size() const { return 8 + header.size() + data_size; }
};

// Lays the tensors out contiguously in the given order: each tensor's byte
// length is its element count times its element bits, divided by 8.
// Refuses unknown element types, sizes that overflow 64 bits or are not whole
// bytes, duplicate names (but the repeatable ones), the name "__metadata__", names that are not UTF-8,
// a header over the readers' 100000000-byte limit and a file too large for
// an off_t.
std::expected<SafetensorsLayout, std::string> safetensors_layout(
    std::span<const PlannedTensor> tensors, const HeaderOptions& options = {});

// The header text alone (compact JSON padded with spaces).
std::expected<std::string, std::string> safetensors_header(std::span<const PlannedTensor> tensors,
                                                           const HeaderOptions& options = {});

// The data of the tensors that no TensorValues describe.
enum class DataFill {
  hole,    // a hole in the file: reads as zeros, costs no disk
  zeros,   // written out as zero bytes
  random,  // random finite values of each tensor's element type (see random_values)
};

struct WriteOptions {
  HeaderOptions header{};
  DataFill fill = DataFill::hole;
  std::vector<TensorValues> values{};  // data given for chosen tensors
  // DataFill::random: a tensor's values depend on this seed and its name
  // only, so the same tensor gets the same values in any file or shard.
  std::uint64_t random_seed = 0;
};

// Refuses values for a tensor that is not among the tensors, values given
// twice for one tensor, and exact bytes that are not the tensor's length.
std::expected<void, std::string> check_tensor_values(std::span<const PlannedTensor> tensors,
                                                     std::span<const TensorValues> values);

// Writes the 8-byte little-endian header length, the header and the data
// section. The tensors and values are checked before the file is touched; a
// file that fails while being written is removed.
std::expected<void, std::string> write_safetensors(const std::filesystem::path& path,
                                                   std::span<const PlannedTensor> tensors,
                                                   const WriteOptions& options = {});

// The same from a layout computed beforehand, data a hole or zeros.
std::expected<void, std::string> write_safetensors(const std::filesystem::path& path,
                                                   const SafetensorsLayout& layout,
                                                   DataFill fill = DataFill::hole);

}  // namespace tolva
