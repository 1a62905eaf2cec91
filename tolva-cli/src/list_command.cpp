/*
 * Runs `tolva list`. It builds the listing locally or through list_remote_operand, and with
 * --stats scans every value with Ctrl-C caught. It then prints read errors to standard error and
 * renders text or JSON to standard output piece by piece. The exit status folds in a refused
 * --stats on a URL, an interrupted scan, a failed write, and read errors or a lost progress line.
 */
#include "list_command.hpp"

#include <unistd.h>

#include <array>

#include "interrupt_flag.hpp"
#include "option_values.hpp"
#include "remote_operand.hpp"
#include "scan_progress_line.hpp"
#include "standard_output.hpp"
#include "tolva/cli/printable_text.hpp"
#include "tolva/cli/tensor_listing_render.hpp"

namespace tolva::cli {

namespace {

constexpr std::array<OptionSpec, 4> kListOptions = {{
    {"--json", "", "One JSON object: the tensors and the totals"},
    {"--stats", "", "Read the values: NaN, infinities, zeros, huge values, min, max, mean, std"},
    {"--pattern", "", "Fold layer numbers: one row per tensor pattern, with its count"},
    kTimeoutOption,
}};
enum ListOption : std::size_t { kJson, kStats, kPattern, kTimeout };

constexpr int kUsageStatus = 2;

}  // namespace

constinit const CommandSpec kListCommand = {
    .name = "list",
    .description = "List the tensors of a model directory (one weight file or shards) or of one .safetensors file",
    .positional = "PATH",
    .repeated_positional = false,
    .positional_help = "A model directory or a .safetensors file, or the URL of either (not with --stats)",
    .options = kListOptions,
};

std::expected<ListCommandOptions, UsageError> list_command_options(const ParsedCommandLine& parsed) {
  auto timeout = timeout_option("tolva list", parsed.options[kTimeout]);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  return ListCommandOptions{.path = std::string(parsed.positionals.front()),
                            .json = parsed.given(kJson),
                            .stats = parsed.given(kStats),
                            .pattern = parsed.given(kPattern),
                            .timeout = *timeout};
}

int run_list_command(const ListCommandOptions& options) {
  const bool remote = is_remote_operand(options.path);
  if (remote && options.stats) {
    // The values would be a download of every weight file.
    write_all(STDERR_FILENO, "tolva list: --stats reads every value and is not available for a URL\n");
    return kUsageStatus;
  }
  TensorListing listing = remote ? list_remote_operand(options.path, options.timeout) : list_tensors(options.path);

  std::optional<std::vector<FileValueScan>> values;
  bool progress_lost = false;  // a progress line could not be drawn: output lost as well
  // A listing with no files skips the scan, leaving values empty and the render's values pointer
  // null.
  if (options.stats && !listing.files.empty()) {
    const std::atomic<bool>& interrupted = catch_interrupts();
    // The progress line is drawn only when the output is text and standard error is a terminal.
    ScanProgressLine progress(!options.json && ScanProgressLine::standard_error_is_terminal(), 1);
    auto scanned =
        scan_listing_values(listing, ValueScanOptions{.progress = progress.reporter(0), .cancel = &interrupted});
    // Erased first, before any error line is printed or the command returns.
    progress.erase();
    // A scan that returned no result is reported like a Ctrl-C, with status 130.
    if (!scanned || interrupted.load()) return kInterruptedStatus;
    progress_lost = progress.write_failed();
    values = std::move(*scanned);
  }

  for (const std::string& error : listing.errors) {
    write_all(STDERR_FILENO, "tolva list: " + printable_text(error) + "\n");
  }
  const ListingRenderOptions render{.pattern = options.pattern, .values = values ? &*values : nullptr};
  // Written as it is rendered: a listing of a million tensors is never held whole.
  bool write_failed = false;
  // Once one write fails, every later piece is dropped instead of written.
  TextOutput out([&](std::string_view piece) {
    if (!write_failed) write_failed = !write_standard_output(piece);
  });
  if (options.json) {
    render_tensor_listing_json(listing, render, out);
  } else if (!listing.files.empty()) {
    render_tensor_listing_text(listing, render, out);
  }
  // A failed write gives 1 even when everything was read; otherwise read errors or a lost progress
  // line give 1.
  if (write_failed) return 1;
  return listing.errors.empty() && !progress_lost ? 0 : 1;
}

}  // namespace tolva::cli
