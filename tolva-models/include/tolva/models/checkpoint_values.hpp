#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/tensor-values/tensor_statistics.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva {

// The value statistics of one tensor of a checkpoint. Views into the
// CheckpointValues it is in (a checkpoint can hold a million tensors: no
// string and no copy of the statistics per tensor).
struct ScannedTensor {
  std::string_view name;
  std::string_view file;   // the weight file that holds it, relative to the model directory
  std::uint32_t rank = 0;  // number of dimensions
  const TensorStatistics& statistics;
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

  // What `tensors` view: the scan's results, per weight file, and the names.
  std::vector<FileValueScan> scans;
  std::unique_ptr<char[]> names;
  std::deque<std::string> files;

  CheckpointValues() = default;
  CheckpointValues(CheckpointValues&&) = default;
  CheckpointValues& operator=(CheckpointValues&&) = default;
  // A copy's tensors would view the original's storage.
  CheckpointValues(const CheckpointValues&) = delete;
  CheckpointValues& operator=(const CheckpointValues&) = delete;
};

}  // namespace tolva
