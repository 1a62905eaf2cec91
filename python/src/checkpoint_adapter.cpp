/*
 * Turns the checkpoint check and the tensor listing into calls that return the command's JSON
 * text. Both route scan progress and cancellation through one ScanControl built by scan_options,
 * and both render with the command line's own JSON functions. Both strip the final line feed. A
 * cancelled scan gives an empty optional, never partial output.
 */
#include "checkpoint_adapter.hpp"

#include <vector>

#include "tolva/cli/check_report_json.hpp"
#include "tolva/cli/tensor_listing.hpp"
#include "tolva/cli/tensor_listing_render.hpp"
#include "tolva/models/checkpoint_check.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva::python {
namespace {

// The callback stores total and done before it sets scanning with release order, so a waiter that
// reads scanning with acquire sees counts at least as recent as that report; the options hold
// `control` by reference, so it must outlive the scan.
ValueScanOptions scan_options(ScanControl& control) {
  return ValueScanOptions{.progress =
                              [&control](std::uint64_t done, std::uint64_t total) {
                                control.total.store(total, std::memory_order_relaxed);
                                control.done.store(done, std::memory_order_relaxed);
                                control.scanning.store(true, std::memory_order_release);
                              },
                          .cancel = &control.cancel};
}

// Only one trailing line feed is removed, so line feeds between joined lines stay.
std::string without_line_feed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::optional<CheckedDirectory> check_directory(const std::string& directory, bool values, bool strict,
                                                ScanControl& control) {
  const ValueScanOptions scan = scan_options(control);
  const std::vector<CheckReport> reports = check_checkpoint_layouts(
      directory, CheckOptions{.values = values, .progress = scan.progress, .cancel = scan.cancel});
  // The last report's cancelled flag or the shared flag both count, so cancellation still gives an
  // empty result after the scan itself has completed.
  if (reports.back().cancelled || control.cancel.load()) return std::nullopt;
  // One line per layout, as `tolva check --json` prints them.
  std::string lines;
  for (const CheckReport& report : reports) {
    lines += cli::render_check_report_json(report, strict, report.values ? &*report.values : nullptr);
  }
  // ok is taken from the first layout's report alone, the one the first JSON line shows.
  return CheckedDirectory{.ok = reports.front().ok(strict), .json = without_line_feed(std::move(lines))};
}

std::optional<std::string> tensor_listing_json(const std::string& path, bool stats, ScanControl& control) {
  cli::TensorListing listing = cli::list_tensors(path);
  // Without stats, or with no files listed, no scan runs and cancellation is never consulted.
  if (!stats || listing.files.empty()) return without_line_feed(cli::render_tensor_listing_json(listing, {}));
  auto scanned = cli::scan_listing_values(listing, scan_options(control));
  if (!scanned || control.cancel.load()) return std::nullopt;
  return without_line_feed(cli::render_tensor_listing_json(listing, {.values = &*scanned}));
}

}  // namespace tolva::python
