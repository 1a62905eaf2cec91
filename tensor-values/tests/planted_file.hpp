#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva::test {

// A weight file built in memory from given element bytes, tensor after
// tensor in the order added, and its parsed index.
class PlantedFile {
 public:
  // `bytes` must be the tensor's whole data: elements times element size.
  void add(std::string name, std::string dtype, std::vector<std::uint64_t> shape, std::vector<std::uint8_t> bytes);

  // Builds the file and parses it; the index views this object's bytes.
  const TensorIndex& index();
  // The whole file, once index() has built it.
  const std::vector<std::uint8_t>& bytes() const { return image_; }

 private:
  struct Tensor {
    std::string name;
    std::string dtype;
    std::vector<std::uint64_t> shape;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Tensor> tensors_;
  std::vector<std::uint8_t> image_;
  TensorIndex index_;
};

// Little-endian bytes of each value, `width` bytes apiece.
std::vector<std::uint8_t> little_endian(const std::vector<std::uint64_t>& values, unsigned width);

}  // namespace tolva::test
