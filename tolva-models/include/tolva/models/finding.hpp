#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tolva/models/finding_code.hpp"

namespace tolva {

// A configuration value: a size, a name such as a model_type, or a flag.
using ConfigValue = std::variant<std::uint64_t, std::string, bool>;

// One problem (or remark) that a checkpoint check found. The message is one
// line without a final stop.
struct Finding {
  Severity severity = Severity::error;
  FindingCode code = FindingCode::io;
  std::string message;
  std::optional<std::string> tensor;  // the tensor it concerns
  std::optional<std::string> file;    // the file it concerns, relative to the model directory
  std::optional<std::string> key;     // the configuration key it concerns
  std::optional<std::vector<std::uint64_t>> expected;  // shapes, where it compares one
  std::optional<std::vector<std::uint64_t>> found;
  // Values, where it compares a configuration key with the weights
  // (config-weights-mismatch): the configuration's and the one the weights
  // imply (empty when they show none, such as positions that make no square).
  std::optional<ConfigValue> expected_value{};
  std::optional<ConfigValue> found_value{};
  // The tensors of a weight file (or of every shard, for the index) could
  // not be read because of it: a listing of the tensors is incomplete.
  bool tensors_unread = false;

  // A finding of the code's default severity.
  static Finding of(FindingCode code, std::string message) {
    Finding finding;
    finding.severity = finding_code_info(code).severity;
    finding.code = code;
    finding.message = std::move(message);
    return finding;
  }

  // The stable kebab-case name of its code ("missing-tensor").
  std::string_view code_name() const { return finding_code_name(code); }
};

// Orders findings by severity (errors, warnings, notes), each severity's in
// the order they came. In place: a report can hold millions of findings.
void sort_by_severity(std::vector<Finding>& findings);

}  // namespace tolva
