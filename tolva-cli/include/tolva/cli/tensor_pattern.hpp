#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/cli/tensor_listing.hpp"
#include "tolva/tensor-values/tensor_statistics.hpp"

namespace tolva::cli {

// The name with every all-digit component replaced by "#":
// "vision_model.encoder.layers.11.mlp.fc1.weight" → "vision_model.encoder.layers.#.mlp.fc1.weight".
std::string fold_layer_numbers(std::string_view name);

// Tensors that differ only in their layer numbers, with one element type and one shape.
struct TensorPattern {
  std::string pattern;
  std::uint64_t count = 0;
  ElementType dtype = ElementType::F32;
  std::vector<std::uint64_t> shape;
  std::uint64_t elements = 0;  // of all of them
  std::uint64_t bytes = 0;
  std::vector<std::size_t> members;  // into the listing's tensors
};

// The listing's tensors folded by pattern, element type and shape, in the
// order each pattern first occurs.
std::vector<TensorPattern> fold_tensor_patterns(std::span<const ListedTensor> tensors);

// The statistics of two sets of values taken together: counts added, extremes
// compared, means and deviations combined by their finite-value counts.
TensorStatistics combine_statistics(const TensorStatistics& a, const TensorStatistics& b);

}  // namespace tolva::cli
