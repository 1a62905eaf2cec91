/*
 * Runs the inspector's checks on a directory and folds each ending into an InspectOutcome: a
 * parameter count, a rendered model error, or a fatal report caught as an exception.
 */
#include "inspection.hpp"

#include "fatal_report.hpp"
#include "tolva/models/siglip_weights.hpp"

namespace tolva::python {
namespace {

// The error renders after the "Error: " prefix into one line, with status 1.
InspectOutcome error_outcome(const ModelError& error) {
  std::string line = "Error: ";
  error.render(line);
  return InspectOutcome{.parameters = std::nullopt, .message = std::move(line), .status = 1};
}

}  // namespace

InspectOutcome inspect_checkpoint(const std::string& directory) {
  try {
    auto weights = SiglipWeights::open(directory, SiglipWeights::Mapping::header_only);
    if (!weights) return error_outcome(weights.error());
    auto parameters = weights->vision_parameter_count();
    if (!parameters) return error_outcome(parameters.error());
    return InspectOutcome{.parameters = *parameters, .message = {}, .status = 0};
  } catch (const FatalReport& report) {
    return InspectOutcome{.parameters = std::nullopt, .message = report.what(), .status = 101};
  }
}

}  // namespace tolva::python
