#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tolva/tensor-values/tensor_statistics.hpp"

namespace tolva {

// The value statistics of one tensor of a checkpoint.
struct ScannedTensor {
  std::string name;
  std::string file;        // the weight file that holds it, relative to the model directory
  std::uint32_t rank = 0;  // number of dimensions
  TensorStatistics statistics;
};

// What the value scan of a checkpoint check read.
struct CheckpointValues {
  std::uint64_t scanned_bytes = 0;
  std::uint64_t skipped_tensors = 0;  // element types the scanner does not read
  // Each scanned tensor once, in file order then data order. A name that a
  // header or an earlier shard already gave is left out: loaders keep one.
  // The tensors of a file that changed while being read are not in it (that
  // file has an `io` finding).
  std::vector<ScannedTensor> tensors;
};

}  // namespace tolva
