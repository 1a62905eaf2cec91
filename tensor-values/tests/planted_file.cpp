/*
 * Builds a weight file in memory: index() writes a JSON header of each added tensor's dtype, shape
 * and data offsets, prefixes the header's length as 8 little-endian bytes, appends each tensor's
 * bytes in add order and parses the result. Each call rebuilds the image from all tensors added so
 * far.
 */
#include "planted_file.hpp"

#include <gtest/gtest.h>

namespace tolva::test {

void PlantedFile::add(std::string name, std::string dtype, std::vector<std::uint64_t> shape,
                      std::vector<std::uint8_t> bytes) {
  tensors_.push_back({std::move(name), std::move(dtype), std::move(shape), std::move(bytes)});
}

const TensorIndex& PlantedFile::index() {
  std::string header = "{";
  std::uint64_t offset = 0;
  for (const Tensor& tensor : tensors_) {
    if (header.size() > 1) header += ',';
    header += "\"" + tensor.name + "\":{\"dtype\":\"" + tensor.dtype + "\",\"shape\":[";
    for (std::size_t i = 0; i < tensor.shape.size(); ++i) {
      header += (i == 0 ? "" : ",") + std::to_string(tensor.shape[i]);
    }
    // Offsets count from the start of the data and the end is exclusive, so tensors of 4 and 10
    // bytes get [0,4] and [4,14].
    header += "],\"data_offsets\":[" + std::to_string(offset) + "," +
              std::to_string(offset + tensor.bytes.size()) + "]}";
    offset += tensor.bytes.size();
  }
  header += "}";
  while ((8 + header.size()) % 8 != 0) header += ' ';

  image_ = little_endian({header.size()}, 8);
  image_.insert(image_.end(), header.begin(), header.end());
  for (const Tensor& tensor : tensors_) image_.insert(image_.end(), tensor.bytes.begin(), tensor.bytes.end());
  auto parsed = TensorIndex::parse(image_);
  // If parsing fails, index_ keeps its earlier value.
  EXPECT_TRUE(parsed.has_value()) << "the planted file does not parse";
  if (parsed) index_ = std::move(*parsed);
  return index_;
}

std::vector<std::uint8_t> little_endian(const std::vector<std::uint64_t>& values, unsigned width) {
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t value : values) {
    // Bytes above width are dropped, so 0x0102 at width 1 gives just 0x02.
    for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return bytes;
}

}  // namespace tolva::test
