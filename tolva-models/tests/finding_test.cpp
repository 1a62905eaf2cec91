/*
 * Checks the free sort_by_severity over a vector of findings. findings_of turns a string of
 * severity letters into findings numbered by position, and order_of writes the result back as
 * letter plus position, so each case spells out the whole expected stable order.
 */
#include "tolva/models/finding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

std::vector<Finding> findings_of(const std::string& severities) {
  std::vector<Finding> findings;
  for (std::size_t i = 0; i < severities.size(); ++i) {
    Finding finding;
    // 'e' and 'w' map to error and warning; any other letter becomes a note.
    finding.severity = severities[i] == 'e' ? Severity::error : severities[i] == 'w' ? Severity::warning : Severity::note;
    finding.message = std::to_string(i);
    findings.push_back(std::move(finding));
  }
  return findings;
}

// "e0 w3 n1": each finding's severity and the position it came in.
std::string order_of(const std::vector<Finding>& findings) {
  std::string order;
  for (const Finding& finding : findings) {
    if (!order.empty()) order += ' ';
    // Takes the first letter of the severity's name, which the expected strings take to be e, w or
    // n.
    order += severity_name(finding.severity).front();
    order += finding.message;
  }
  return order;
}

TEST(SortBySeverity, ErrorsWarningsNotesEachInTheirOrder) {
  const struct {
    const char* severities;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"n", "n0"},
      {"ewn", "e0 w1 n2"},  // already in order
      {"nwe", "e2 w1 n0"},
      {"wnewne", "e2 e5 w0 w3 n1 n4"},
      {"nnnnweee", "e5 e6 e7 w4 n0 n1 n2 n3"},  // long cycles of the permutation
      {"wewewewe", "e1 e3 e5 e7 w0 w2 w4 w6"},
  };
  // Equal severities keep their input order: "nwe" gives e2, then w1, then n0.
  for (const auto& c : cases) {
    std::vector<Finding> findings = findings_of(c.severities);
    sort_by_severity(findings);
    EXPECT_EQ(order_of(findings), c.expected) << c.severities;
  }
}

}  // namespace
}  // namespace tolva
