#include "tolva/models/finding.hpp"

#include <algorithm>
#include <array>
#include <utility>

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


void sort_by_severity(std::vector<Finding>& findings) {
  const auto by_severity = [](const Finding& a, const Finding& b) { return a.severity < b.severity; };
  if (std::is_sorted(findings.begin(), findings.end(), by_severity)) return;
  // Where each finding goes, counted per severity; then the findings are
  // swapped along the cycles of that permutation, without a second copy.
  std::array<std::size_t, 3> next{};
  for (const Finding& finding : findings) ++next[static_cast<std::size_t>(finding.severity)];
  std::size_t start = 0;
  for (std::size_t& count : next) start += std::exchange(count, start);
  std::vector<std::size_t> destination(findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) destination[i] = next[static_cast<std::size_t>(findings[i].severity)]++;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    while (destination[i] != i) {
      const std::size_t to = destination[i];
      std::swap(findings[i], findings[to]);
      std::swap(destination[i], destination[to]);
    }
  }
}

}  // namespace tolva
