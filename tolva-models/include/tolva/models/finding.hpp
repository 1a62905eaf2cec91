#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

enum class Severity : std::uint8_t { error, warning, note };

// "error", "warning", "note".
std::string_view severity_name(Severity severity);

// One problem (or remark) that a checkpoint check found. `code` is stable and
// kebab-case ("missing-tensor"); the message is one line without a final stop.
struct Finding {
  Severity severity = Severity::error;
  std::string code;
  std::string message;
  std::optional<std::string> tensor;  // the tensor it concerns
  std::optional<std::string> file;    // the file it concerns, relative to the model directory
  std::optional<std::string> key;     // the configuration key it concerns
  std::optional<std::vector<std::uint64_t>> expected;  // shapes, where it compares one
  std::optional<std::vector<std::uint64_t>> found;
};

// Orders findings by severity (errors, warnings, notes), each severity's in
// the order they came. In place: a report can hold millions of findings.
void sort_by_severity(std::vector<Finding>& findings);

}  // namespace tolva
