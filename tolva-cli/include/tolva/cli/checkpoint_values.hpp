#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "tolva/models/checkpoint_check.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva::cli {

// The value statistics of one tensor of a checkpoint.
struct TensorValues {
  std::string name;
  std::string file;      // the weight file that holds it, relative to the model directory
  std::uint32_t rank = 0;  // number of dimensions
  TensorStatistics statistics;
};

// What a value scan found in every weight file a check kept open.
struct CheckpointValues {
  std::uint64_t scanned_bytes = 0;
  std::uint64_t skipped_tensors = 0;  // element types the scanner does not read
  // Each scanned tensor once, in file order then data order. A name that a
  // header or an earlier shard already gave is left out: loaders keep one.
  std::vector<TensorValues> tensors;
};

// Scans the weight files of a report made with `keep_weight_files`.
std::expected<CheckpointValues, ValueScanCancelled> scan_checkpoint_values(const CheckReport& report,
                                                                          const ValueScanOptions& options);

// The findings of the values: `nan` and `inf` (errors), `huge-values`
// (warning), `all-zero` (warning for two or more dimensions, note below).
std::vector<Finding> value_findings(const CheckpointValues& values);

// Adds those findings to the report, keeping its findings ordered by severity.
void add_value_findings(CheckReport& report, const CheckpointValues& values);

}  // namespace tolva::cli
