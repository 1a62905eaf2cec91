#pragma once

#include <string>

#include "tolva/cli/json_writer.hpp"
#include "tolva/models/checkpoint_check.hpp"

namespace tolva::cli {

// The report as one JSON object on one line, ending with a line feed. Every
// key is always there: null where it does not apply (no configuration, no
// text tower, a finding without a tensor, ...).
// "values" is the value scan, null when `values` is null (no scan asked for).
std::string render_check_report_json(const CheckReport& report, bool strict,
                                     const CheckpointValues* values = nullptr);
void render_check_report_json(const CheckReport& report, bool strict, const CheckpointValues* values,
                              TextOutput& out);

// The members of that object, for a caller that adds its own before closing it.
void write_check_report_members(JsonWriter& json, const CheckReport& report, bool strict,
                                const CheckpointValues* values = nullptr);

}  // namespace tolva::cli
