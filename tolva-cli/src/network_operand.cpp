// `tolva-remote`: the same command with the HTTP(S) client linked in.
#include <cstdlib>

#include "remote_operand.hpp"
#include "tolva/remote/http_options.hpp"
#include "tolva/remote/hub_reference.hpp"
#include "tolva/remote/remote_checkpoint_source.hpp"
#include "tolva/tensor-file/tensor_index.hpp"

namespace tolva::cli {
namespace {

// Wraps a failure that comes before any file is read as one report holding one remote finding, the
// same shape check_checkpoint_layouts returns.
std::vector<CheckReport> setup_failure(const std::string& operand, std::string message) {
  CheckReport report;
  report.path = operand;
  report.findings.push_back(Finding::of(FindingCode::remote, "reading " + operand + ": " + std::move(message)));
  std::vector<CheckReport> reports;
  reports.push_back(std::move(report));
  return reports;
}

// Settings come from the environment, and an error there becomes the message. The null cancel that
// the listing passes leaves its transfers without a cancel flag.
std::expected<HttpSource, std::string> http_client(std::chrono::seconds timeout,
                                                   const std::atomic<bool>* cancel = nullptr) {
  auto settings = http_options_from_environment();
  if (!settings) return std::unexpected(std::move(settings.error()));
  settings->cancel = cancel;
  // One --timeout bounds both waits, as the manual says.
  settings->stall_timeout = timeout;
  settings->connect_timeout = timeout;
  return HttpSource::create(std::move(*settings));
}

}  // namespace

// A client per operand: operands are checked on threads of their own, and a
// client is for one thread at a time.
std::vector<CheckReport> check_remote_operand(const std::string& operand, const CheckOptions& options,
                                              std::chrono::seconds timeout) {
  auto http = http_client(timeout, options.cancel);
  if (!http) return setup_failure(operand, std::move(http.error()));
  // A URL that is no hub reference is taken as a base URL that the checkpoint's file names are
  // looked up under.
  if (!is_hub_reference(operand)) {
    RemoteCheckpointSource source = RemoteCheckpointSource::under_base_url(*http, operand);
    return check_checkpoint_layouts(source, options);
  }
  auto reference = parse_hub_reference(operand);
  if (!reference) return setup_failure(operand, std::move(reference.error()));
  // The endpoint comes from TOLVA_HUB_ENDPOINT, which may be unset; hub_endpoint receives its
  // value, null or not.
  auto endpoint = hub_endpoint(std::getenv("TOLVA_HUB_ENDPOINT"));
  if (!endpoint) return setup_failure(operand, std::move(endpoint.error()));
  // The lambda owns the endpoint and reference moved into it and turns each file name the check
  // asks for into a URL.
  RemoteCheckpointSource source(*http, operand,
                                [endpoint = std::move(*endpoint), reference = std::move(*reference)](
                                    std::string_view name) { return hub_file_url(endpoint, reference, name); });
  return check_checkpoint_layouts(source, options);
}

TensorListing list_remote_operand(const std::string& operand, std::chrono::seconds timeout) {
  // Hub references and URLs that do not name a .safetensors file go through the checker, reading
  // headers only and weight files only. The weight files are kept, so list_checked_weights can
  // build the listing from the reports.
  if (is_hub_reference(operand) || !operand.ends_with(".safetensors")) {
    return list_checked_weights(
        operand, check_remote_operand(operand,
                                      CheckOptions{.keep_weight_files = true, .weight_files_only = true,
                                                   .headers_only = true},
                                      timeout));
  }
  auto http = http_client(timeout);
  if (!http) return list_weight_header(operand, std::unexpected("reading " + operand + ": " + http.error()), 0);
  // The name after the last '/'; with no '/' at all, npos + 1 wraps to 0 and the whole operand is
  // kept.
  const std::string name = operand.substr(operand.find_last_of('/') + 1);
  auto head = http->read_head(operand, "the header of " + name,
                              [](std::span<const std::uint8_t, 8> first, std::uint64_t size) {
                                return TensorIndex::header_bytes(first, size);
                              });
  // A failed read still yields a listing, carrying the error and a file size of 0.
  if (!head) return list_weight_header(operand, std::unexpected(head.error().message()), 0);
  std::vector<std::uint8_t> header(head->bytes.begin(), head->bytes.end());
  return list_weight_header(operand, std::move(header), head->file_size);
}

}  // namespace tolva::cli
