// The table of finding codes: well-formed, and documented exactly, code for
// code, in the manual page (under its severity) and in the README.
#include "tolva/models/finding.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace tolva {
namespace {

// Joins the path onto TOLVA_SOURCE_DIR. A file that cannot be opened gives empty text rather than
// an error, which the callers' checks then reject.
std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(TOLVA_SOURCE_DIR) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every table entry must be kebab-case and unique, must have a meaning, and must give back its own
// name through finding_code_name.
TEST(FindingCode, NamesAreUniqueKebabCaseWithAMeaning) {
  const std::regex kebab("[a-z]+(-[a-z]+)*");
  std::set<std::string_view> names;
  for (const FindingCodeInfo& info : kFindingCodes) {
    EXPECT_TRUE(std::regex_match(std::string(info.name), kebab)) << info.name;
    // insert returns false in .second when the name is already present, which flags a duplicate.
    EXPECT_TRUE(names.insert(info.name).second) << info.name << " twice";
    EXPECT_FALSE(info.meaning.empty()) << info.name;
    EXPECT_EQ(finding_code_name(info.code), info.name);
  }
}

// Finding::of takes its severity from the code's default: one code each for error, warning and
// note.
TEST(FindingCode, FindingsTakeTheDefaultSeverityAndGiveTheirName) {
  const Finding error = Finding::of(FindingCode::missing_tensor, "m");
  EXPECT_EQ(error.severity, Severity::error);
  EXPECT_EQ(error.code_name(), "missing-tensor");
  EXPECT_EQ(Finding::of(FindingCode::huge_values, "m").severity, Severity::warning);
  EXPECT_EQ(Finding::of(FindingCode::config_default, "m").severity, Severity::note);
}

// The codes of the FINDINGS section, each with the severity of its subsection.
std::set<std::pair<std::string, Severity>> documented_codes(const std::string& page) {
  const std::map<std::string, Severity> sections = {
      {"Errors", Severity::error}, {"Warnings", Severity::warning}, {"Notes", Severity::note}};
  std::set<std::pair<std::string, Severity>> codes;
  std::istringstream lines(page);
  std::string line;
  bool in_findings = false;
  bool after_tp = false;
  std::optional<Severity> severity;
  while (std::getline(lines, line)) {
    // Every .SH heading resets in_findings, so only lines between ".SH FINDINGS" and the next
    // section are read.
    if (line.starts_with(".SH")) in_findings = line == ".SH FINDINGS";
    if (!in_findings) continue;
    if (line.starts_with(".SS ")) {
      const auto found = sections.find(line.substr(4));
      // An unknown subsection clears the severity, so its entries are skipped.
      severity = found == sections.end() ? std::nullopt : std::optional(found->second);
    } else if (after_tp && line.starts_with(".B ") && severity) {
      std::string name = line.substr(3);
      // Drops the backslash of each roff "\-", so "missing\-tensor" becomes "missing-tensor".
      for (std::size_t at = name.find("\\-"); at != std::string::npos; at = name.find("\\-")) name.erase(at, 1);
      codes.emplace(name, *severity);
    }
    // Set after the checks above, so on the next pass it describes the previous line.
    after_tp = line == ".TP";
  }
  return codes;
}

TEST(FindingCode, ManualPageDocumentsEveryCodeAndNoOther) {
  const std::set<std::pair<std::string, Severity>> documented = documented_codes(read_source_file("man/tolva.1"));
  ASSERT_FALSE(documented.empty()) << "no FINDINGS section in man/tolva.1";
  std::set<std::string> table;
  for (const FindingCodeInfo& info : kFindingCodes) {
    table.emplace(info.name);
    EXPECT_TRUE(documented.contains({std::string(info.name), info.severity}))
        << info.name << " is not documented among the " << severity_name(info.severity) << "s of man/tolva.1";
  }
  // The reverse direction compares names only; severity mismatches are already reported by the
  // loop above.
  for (const auto& [name, severity] : documented) {
    EXPECT_TRUE(table.contains(name)) << "man/tolva.1 documents " << name << ", which no check makes";
  }
}

TEST(FindingCode, ReadmeNamesEveryCodeAndNoOther) {
  const std::string readme = read_source_file("README.md");
  // The README lists the codes by severity in one table: "| error | `nan`, ...".
  std::set<std::string> listed;
  // The whole line must be a table row whose first cell is a severity; the rest of the row is
  // captured.
  const std::regex row(R"(^\| (error|warning|note) \|(.*)\|$)");
  const std::regex code("`([a-z]+(-[a-z]+)*)`");
  std::istringstream lines(readme);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, match, row)) continue;
    const std::string codes = match[2];
    // Collects every backquoted kebab-case name in the row, whatever text sits between them.
    for (auto it = std::sregex_iterator(codes.begin(), codes.end(), code); it != std::sregex_iterator(); ++it) {
      listed.insert((*it)[1]);
    }
  }
  for (const FindingCodeInfo& info : kFindingCodes) EXPECT_TRUE(listed.contains(std::string(info.name))) << info.name;
  for (const std::string& name : listed) {
    // Every listed name must belong to some table entry.
    EXPECT_TRUE(std::any_of(kFindingCodes.begin(), kFindingCodes.end(),
                            [&](const FindingCodeInfo& info) { return info.name == name; }))
        << "README.md names " << name << ", which no check makes";
  }
}

}  // namespace
}  // namespace tolva
