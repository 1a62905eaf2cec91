// `tolva-remote`: the same command with the HTTP(S) client linked in.
#include <cstdlib>

#include "remote_operand.hpp"
#include "tolva/remote/http_options.hpp"
#include "tolva/remote/hub_reference.hpp"
#include "tolva/remote/remote_checkpoint_source.hpp"

namespace tolva::cli {
namespace {

std::vector<CheckReport> setup_failure(const std::string& operand, std::string message) {
  CheckReport report;
  report.path = operand;
  report.findings.push_back(Finding::of(FindingCode::remote, "reading " + operand + ": " + std::move(message)));
  std::vector<CheckReport> reports;
  reports.push_back(std::move(report));
  return reports;
}

}  // namespace

// A client per operand: operands are checked on threads of their own, and a
// client is for one thread at a time.
std::vector<CheckReport> check_remote_operand(const std::string& operand, const CheckOptions& options,
                                              std::chrono::seconds timeout) {
  auto settings = http_options_from_environment();
  if (!settings) return setup_failure(operand, std::move(settings.error()));
  settings->stall_timeout = timeout;
  settings->connect_timeout = std::min<std::chrono::milliseconds>(settings->connect_timeout, timeout);
  auto http = HttpSource::create(std::move(*settings));
  if (!http) return setup_failure(operand, std::move(http.error()));
  if (!is_hub_reference(operand)) {
    RemoteCheckpointSource source = RemoteCheckpointSource::under_base_url(*http, operand);
    return check_checkpoint_layouts(source, options);
  }
  auto reference = parse_hub_reference(operand);
  if (!reference) return setup_failure(operand, std::move(reference.error()));
  auto endpoint = hub_endpoint(std::getenv("TOLVA_HUB_ENDPOINT"));
  if (!endpoint) return setup_failure(operand, std::move(endpoint.error()));
  RemoteCheckpointSource source(*http, operand,
                                [endpoint = std::move(*endpoint), reference = std::move(*reference)](
                                    std::string_view name) { return hub_file_url(endpoint, reference, name); });
  return check_checkpoint_layouts(source, options);
}

}  // namespace tolva::cli
