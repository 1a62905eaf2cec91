#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "tolva/cli/tensor_listing.hpp"

namespace tolva::python {

// One tensor's data in place in its read-only mapping, which it keeps alive.
struct TensorView {
  std::shared_ptr<const cli::TensorListing> listing;  // owns the mappings
  const std::uint8_t* data = nullptr;
  std::uint64_t bytes = 0;
  std::string dtype;
  std::vector<std::uint64_t> shape;
  // The buffer layout: a struct-module format of one element and its size, and
  // the shape the buffer has (the tensor's, or its bytes for packed types).
  std::string format;
  std::uint64_t item_size = 1;
  std::vector<std::uint64_t> buffer_shape;
};

// Why a tensor cannot be viewed: the listing's errors, or the name not there.
struct TensorViewError {
  bool missing = false;  // the files were read but hold no tensor of that name
  std::string message;
};

// The tensor `name` of a model directory or weight file, as `tolva list` finds it.
std::expected<TensorView, TensorViewError> view_tensor(const std::string& path, const std::string& name);

}  // namespace tolva::python
