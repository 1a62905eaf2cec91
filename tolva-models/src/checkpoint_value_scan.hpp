#pragma once

#include "tolva/models/checkpoint_check.hpp"

namespace tolva {

// Reads the values of the weight files a check kept (report.weight_files) and
// adds what it found to the report: `values` and the value findings, or
// `cancelled`. Files kept mapped are read from their mappings; the others
// (headers alone) are streamed from `source`, one after the other, each once.
// Without options.keep_weight_files, each file's mapping and index are let
// go once its tensors are named (report.weight_files keeps their places).
void scan_checkpoint_values(CheckReport& report, const CheckOptions& options, CheckpointSource& source);

}  // namespace tolva
