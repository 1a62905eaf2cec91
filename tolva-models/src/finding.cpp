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

// Each code is at its own place in the table, so finding_code_info is one index.
static_assert([] {
  for (std::size_t i = 0; i < kFindingCodes.size(); ++i) {
    if (static_cast<std::size_t>(kFindingCodes[i].code) != i) return false;
  }
  return true;
}());

void sort_by_severity(std::vector<Finding>& findings) {
  const auto by_severity = [](const Finding& a, const Finding& b) { return a.severity < b.severity; };
  if (std::is_sorted(findings.begin(), findings.end(), by_severity)) return;
  // Where each finding comes from, counted per severity; then each cycle of
  // that permutation is walked with one finding held aside, so that every
  // finding moves once and no second copy of them all is made.
  std::array<std::size_t, 3> next{};
  for (const Finding& finding : findings) ++next[static_cast<std::size_t>(finding.severity)];
  std::size_t start = 0;
  for (std::size_t& count : next) start += std::exchange(count, start);
  std::vector<std::size_t> source(findings.size());
  for (std::size_t i = 0; i < findings.size(); ++i) source[next[static_cast<std::size_t>(findings[i].severity)]++] = i;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (source[i] == i) continue;
    Finding held = std::move(findings[i]);
    std::size_t hole = i;
    while (source[hole] != i) {
      const std::size_t from = source[hole];
      findings[hole] = std::move(findings[from]);
      source[hole] = hole;
      hole = from;
    }
    findings[hole] = std::move(held);
    source[hole] = hole;
  }
}

}  // namespace tolva
