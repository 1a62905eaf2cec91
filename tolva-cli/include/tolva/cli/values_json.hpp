#pragma once

#include "tolva/cli/json_writer.hpp"
#include "tolva/models/checkpoint_values.hpp"

namespace tolva::cli {

// {"nan", "pos_inf", "neg_inf", "zeros", "huge", "min", "max", "mean", "std"}:
// counts always, the statistics of the finite values or null when there are none.
void write_statistics_json(JsonWriter& json, const TensorStatistics& statistics);

// {"scanned_bytes", "skipped_tensors", "tensors": {"name": statistics, ...}},
// or null when the values were not scanned.
void write_values_json(JsonWriter& json, const CheckpointValues* values);

}  // namespace tolva::cli
