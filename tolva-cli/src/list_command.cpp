#include "list_command.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "interrupt_flag.hpp"
#include "scan_progress_line.hpp"
#include "standard_output.hpp"
#include "tolva/cli/printable_text.hpp"
#include "tolva/cli/tensor_listing_render.hpp"

namespace tolva::cli {

namespace {

constexpr std::array<OptionSpec, 3> kListOptions = {{
    {"--json", "", "One JSON object: the tensors and the totals"},
    {"--stats", "", "Read the values: NaN, infinities, zeros, huge values, min, max, mean, std"},
    {"--pattern", "", "Fold layer numbers: one row per tensor pattern, with its count"},
}};
enum ListOption : std::size_t { kJson, kStats, kPattern };

}  // namespace

constinit const CommandSpec kListCommand = {
    .name = "list",
    .description = "List the tensors of a model directory (one weight file or shards) or of one .safetensors file",
    .positional = "PATH",
    .repeated_positional = false,
    .positional_help = "A model directory or a .safetensors file",
    .options = kListOptions,
};

ListCommandOptions list_command_options(const ParsedCommandLine& parsed) {
  return ListCommandOptions{.path = std::string(parsed.positionals.front()),
                            .json = parsed.given(kJson),
                            .stats = parsed.given(kStats),
                            .pattern = parsed.given(kPattern)};
}

int run_list_command(const ListCommandOptions& options) {
  const TensorListing listing = list_tensors(options.path);

  std::optional<std::vector<FileValueScan>> values;
  if (options.stats && !listing.files.empty()) {
    const std::atomic<bool>& interrupted = catch_interrupts();
    ScanProgressLine progress(!options.json && ScanProgressLine::standard_error_is_terminal(), 1);
    std::vector<const TensorIndex*> indexes;
    for (const CheckedWeightFile& file : listing.files) indexes.push_back(&file.index);
    auto scanned = scan_values(indexes, ValueScanOptions{.progress = progress.reporter(0), .cancel = &interrupted});
    progress.erase();
    if (!scanned || interrupted.load()) return kInterruptedStatus;
    values = std::move(*scanned);
  }

  for (const std::string& error : listing.errors) {
    write_all(STDERR_FILENO, "tolva list: " + printable_text(error) + "\n");
  }
  const ListingRenderOptions render{.pattern = options.pattern, .values = values ? &*values : nullptr};
  // Written as it is rendered: a listing of a million tensors is never held whole.
  int error = 0;
  TextOutput out([&](std::string_view piece) {
    if (error == 0) error = write_all(STDOUT_FILENO, piece);
  });
  if (options.json) {
    render_tensor_listing_json(listing, render, out);
  } else if (!listing.files.empty()) {
    render_tensor_listing_text(listing, render, out);
  }
  if (error != 0) {
    // A reader that went away needs no message; the status still says the output is incomplete.
    if (error != EPIPE) {
      write_all(STDERR_FILENO, fmt::format("tolva: cannot write to standard output: {}\n", std::strerror(error)));
    }
    return 1;
  }
  return listing.errors.empty() ? 0 : 1;
}

}  // namespace tolva::cli
