#pragma once

#include <string>

#include "tolva/cli/text_output.hpp"
#include "tolva/cli/text_style.hpp"
#include "tolva/models/checkpoint_check.hpp"

namespace tolva::cli {

struct TextReportOptions {
  bool strict = false;  // warnings count as errors in the verdict
  bool quiet = false;   // the verdict line alone, after the directory
  // The directory holds more than one layout: the verdict line names the
  // layout after the directory ("dir (open_clip): OK").
  bool several_layouts = false;
  const CheckpointValues* values = nullptr;  // the value scan, summed up after the element types
};

// The human report of one directory: its path, a summary of the model
// (architecture, towers, parameters, weight files, element types), the
// findings grouped by severity, and the verdict line. Ends with a line feed.
std::string render_check_report_text(const CheckReport& report, const TextReportOptions& options,
                                     const TextStyle& style);
void render_check_report_text(const CheckReport& report, const TextReportOptions& options, const TextStyle& style,
                              TextOutput& out);

// "OK", "OK with 2 warnings" or "FAILED: 1 error, 2 warnings".
std::string verdict_text(const CheckReport& report, bool strict);

}  // namespace tolva::cli
