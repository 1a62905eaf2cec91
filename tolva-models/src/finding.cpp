#include "tolva/models/finding.hpp"

namespace tolva {

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::error:
      return "error";
    case Severity::warning:
      return "warning";
    case Severity::note:
      return "note";
  }
  return "error";
}

// Each code is at its own place in the table, so finding_code_info is one index.
static_assert([] {
  for (std::size_t i = 0; i < kFindingCodes.size(); ++i) {
    if (static_cast<std::size_t>(kFindingCodes[i].code) != i) return false;
  }
  return true;
}());

}  // namespace tolva
