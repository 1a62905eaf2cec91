#include "check_command.hpp"

#include <sched.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "interrupt_flag.hpp"
#include "ordered_work.hpp"
#include "scan_progress_line.hpp"
#include "standard_output.hpp"
#include "tolva/cli/check_report_json.hpp"
#include "tolva/cli/check_report_text.hpp"
#include "tolva/cli/checkpoint_values.hpp"
#include "tolva/models/checkpoint_check.hpp"

namespace tolva::cli {
namespace {

// The cores this process may run on.
unsigned available_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1u, std::thread::hardware_concurrency());
}

TextReportOptions with_values(TextReportOptions options, const std::optional<CheckpointValues>& values) {
  options.values = values ? &*values : nullptr;
  return options;
}

// A directory checked, to be rendered when its turn to be written comes: a
// report of a million findings is then written as it is rendered.
struct CheckedDirectory {
  CheckReport report;
  std::optional<CheckpointValues> values;
  bool interrupted = false;  // Ctrl-C stopped its value scan: nothing to write
};

}  // namespace

namespace {

constexpr std::array<OptionSpec, 5> kCheckOptions = {{
    {"--json", "", "One JSON object per directory per line"},
    {"--strict", "", "Warnings count as errors"},
    {"-j,--jobs", "N", "Directories checked in parallel (default: the number of cores)"},
    {"-q,--quiet", "", "Human output: only the verdict line of each directory"},
    {"--values", "", "Also read every tensor's values: NaN, infinities, huge values, all-zero tensors"},
}};
enum CheckOption : std::size_t { kJson, kStrict, kJobs, kQuiet, kValues };

// A whole number from 1 that fits the jobs count.
std::optional<unsigned> jobs_count(std::string_view text) {
  unsigned jobs = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  if (text.empty() || text.front() == '-' || text.front() == '+' || error != std::errc() ||
      end != text.data() + text.size() || jobs == 0) {
    return std::nullopt;
  }
  return jobs;
}

}  // namespace

constinit const CommandSpec kCheckCommand = {
    .name = "check",
    .description = "Check that each model directory holds a complete and consistent SigLIP checkpoint",
    .positional = "MODEL_DIRECTORY",
    .repeated_positional = true,
    .positional_help = "A directory with config.json and model.safetensors or a sharded set",
    .options = kCheckOptions,
};

std::expected<CheckCommandOptions, UsageError> check_command_options(const ParsedCommandLine& parsed) {
  CheckCommandOptions options;
  options.directories.assign(parsed.positionals.begin(), parsed.positionals.end());
  options.json = parsed.given(kJson);
  options.strict = parsed.given(kStrict);
  options.quiet = parsed.given(kQuiet);
  options.values = parsed.given(kValues);
  if (parsed.given(kJobs)) {
    const std::optional<unsigned> jobs = jobs_count(*parsed.options[kJobs]);
    if (!jobs) return std::unexpected(UsageError{"tolva check", "--jobs: N must be a whole number from 1"});
    options.jobs = *jobs;
  }
  return options;
}

int run_check_command(const CheckCommandOptions& options) {
  const TextStyle style = options.json ? TextStyle(false) : TextStyle::for_standard_output();
  const TextReportOptions text_options{.strict = options.strict, .quiet = options.quiet};
  const unsigned jobs = options.jobs > 0 ? options.jobs : available_cores();

  const std::atomic<bool>* interrupted = options.values ? &catch_interrupts() : nullptr;
  ScanProgressLine progress(options.values && !options.json && ScanProgressLine::standard_error_is_terminal(),
                            options.directories.size());

  const std::function<CheckedDirectory(std::size_t)> check_one = [&](std::size_t i) {
    CheckedDirectory checked{check_checkpoint(options.directories[i], CheckOptions{.keep_weight_files = options.values}),
                             std::nullopt, false};
    if (options.values) {
      auto scanned = scan_checkpoint_values(checked.report, ValueScanOptions{.progress = progress.reporter(i),
                                                                             .cancel = interrupted});
      if (!scanned) return CheckedDirectory{.report = {}, .values = std::nullopt, .interrupted = true};
      checked.values = std::move(*scanned);
      add_value_findings(checked.report, *checked.values);
      // The values are read: the mappings go before the report waits its turn.
      checked.report.weight_files.clear();
    }
    return checked;
  };
  bool all_ok = true;
  int write_error = 0;
  std::size_t written = 0;
  bool stopped = false;
  TextOutput out([&](std::string_view piece) {
    if (write_error == 0) write_error = write_all(STDOUT_FILENO, piece);
  });
  const std::function<bool(CheckedDirectory&&)> write_one = [&](CheckedDirectory&& checked) {
    if (checked.interrupted || (interrupted != nullptr && interrupted->load())) {
      stopped = true;
      return false;
    }
    progress.erase();
    all_ok = all_ok && checked.report.ok(options.strict);
    // Full human reports are set apart by an empty line.
    if (written++ > 0 && !options.json && !options.quiet) out.text() += '\n';
    const CheckpointValues* values = checked.values ? &*checked.values : nullptr;
    if (options.json) {
      render_check_report_json(checked.report, options.strict, values, out);
    } else {
      render_check_report_text(checked.report, with_values(text_options, checked.values), style, out);
    }
    return write_error == 0;
  };
  produce_in_order(options.directories.size(), jobs, check_one, write_one);
  progress.erase();
  if (stopped) return kInterruptedStatus;

  if (write_error != 0) {
    // A reader that went away needs no message; the status still says the output is incomplete.
    if (write_error != EPIPE) {
      write_all(STDERR_FILENO, fmt::format("tolva: cannot write to standard output: {}\n", std::strerror(write_error)));
    }
    return 1;
  }
  return all_ok ? 0 : 1;
}

}  // namespace tolva::cli
