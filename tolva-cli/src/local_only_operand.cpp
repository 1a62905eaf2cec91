// `tolva` itself: linked statically and without libcurl, so that a local
// check starts as fast as it can; remote operands go to `tolva-remote`.
#include "remote_operand.hpp"

namespace tolva::cli {

std::vector<CheckReport> check_remote_operand(const std::string& operand, const CheckOptions&, std::chrono::seconds) {
  CheckReport report;
  report.path = operand;
  report.findings.push_back(Finding::of(FindingCode::remote, "reading " + operand + ": this program reads no URLs"));
  std::vector<CheckReport> reports;
  reports.push_back(std::move(report));
  return reports;
}

TensorListing list_remote_operand(const std::string& operand, std::chrono::seconds) {
  return list_weight_header(operand, std::unexpected("reading " + operand + ": this program reads no URLs"), 0);
}

}  // namespace tolva::cli
