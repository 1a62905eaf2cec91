#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "tolva/tools/planned_tensor.hpp"

namespace tolva {

struct HeaderOptions {
  // Write "__metadata__": {"format": "pt"} before the tensors.
  bool metadata = true;
};

// What a safetensors file of some tensors consists of: the header text
// (already padded) and the length of the data section behind it.
struct SafetensorsLayout {
  std::string header;          // N bytes; 8 + N is a multiple of 8
  std::uint64_t data_size = 0;

  // 8 + N + data_size; safetensors_layout guarantees it fits in an off_t.
  std::uint64_t file_size() const { return 8 + header.size() + data_size; }
};

// Lays the tensors out contiguously in the given order: each tensor's byte
// length is its element count times its element bits, divided by 8.
// Refuses unknown element types, sizes that overflow 64 bits or are not whole
// bytes, duplicate names, the name "__metadata__", names that are not UTF-8,
// a header over the readers' 100000000-byte limit and a file too large for
// an off_t.
std::expected<SafetensorsLayout, std::string> safetensors_layout(
    std::span<const PlannedTensor> tensors, const HeaderOptions& options = {});

// The header text alone (compact JSON padded with spaces).
std::expected<std::string, std::string> safetensors_header(std::span<const PlannedTensor> tensors,
                                                           const HeaderOptions& options = {});

enum class DataFill {
  hole,   // the data section is a hole made by ftruncate: reads as zeros, costs no disk
  zeros,  // the data section is written out as zero bytes
};

struct WriteOptions {
  HeaderOptions header{};
  DataFill fill = DataFill::hole;
};

// Writes the 8-byte little-endian header length, the header and the data
// section. The tensors are checked before the file is touched; a file that
// fails while being written is removed.
std::expected<void, std::string> write_safetensors(const std::filesystem::path& path,
                                                   std::span<const PlannedTensor> tensors,
                                                   const WriteOptions& options = {});

// The same from a layout computed beforehand.
std::expected<void, std::string> write_safetensors(const std::filesystem::path& path,
                                                   const SafetensorsLayout& layout,
                                                   DataFill fill = DataFill::hole);

}  // namespace tolva
