/*
 * Implements `tolva check`: it turns a parsed command line into options, then checks each operand
 * (a local directory or a remote location) and writes every report to standard output in argument
 * order. produce_in_order runs check_one for several directories at once and passes the results to
 * write_one one at a time, in order. write_one and the output drain share the flags all_ok,
 * write_failed and stopped and the count written. With --values, a Ctrl-C flag both cancels the
 * scans and stops the writing. The exit status combines the verdicts with any failed writes of the
 * reports or of the progress line.
 */
#include "check_command.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "interrupt_flag.hpp"
#include "option_values.hpp"
#include "ordered_work.hpp"
#include "remote_operand.hpp"
#include "scan_progress_line.hpp"
#include "standard_output.hpp"
#include "tolva/cli/check_report_json.hpp"
#include "tolva/cli/check_report_text.hpp"
#include "tolva/models/checkpoint_check.hpp"
#include "tolva/tensor-values/usable_cpus.hpp"

namespace tolva::cli {
namespace {

// The pointer points into the caller's optional, so the options are only good while that report
// lives; here that is one pass of the render loop.
TextReportOptions with_values(TextReportOptions options, const std::optional<CheckpointValues>& values) {
  options.values = values ? &*values : nullptr;
  return options;
}

// A directory checked, to be rendered when its turn to be written comes: a
// report of a million findings is then written as it is rendered.
struct CheckedDirectory {
  std::vector<CheckReport> reports;  // one per layout in the directory
  bool interrupted = false;          // Ctrl-C stopped its value scan: nothing to write
};

}  // namespace

namespace {

constexpr std::array<OptionSpec, 6> kCheckOptions = {{
    {"--json", "", "One JSON object per directory and layout per line"},
    {"--strict", "", "Warnings count as errors"},
    {"-j,--jobs", "N", "Directories checked in parallel (default: the number of cores)"},
    {"-q,--quiet", "", "Human output: only the verdict line of each directory"},
    {"--values", "", "Also read every tensor's values: NaN, infinities, huge values, all-zero tensors"},
    kTimeoutOption,
}};
// Each enumerator is the position of its entry in kCheckOptions, and so its index into
// ParsedCommandLine::options; the two lists must keep the same order.
enum CheckOption : std::size_t { kJson, kStrict, kJobs, kQuiet, kValues, kTimeout };

}  // namespace

// constinit makes this a constant initialization, done before any dynamic initializer that might
// read it.
constinit const CommandSpec kCheckCommand = {
    .name = "check",
    .description = "Check that each model directory holds a complete and consistent SigLIP checkpoint",
    .positional = "MODEL_DIRECTORY",
    .repeated_positional = true,
    .positional_help = "A directory with config.json and model.safetensors (or shards), or open_clip's files; "
                       "or the base URL of such files, or hub:ORG/NAME[@REVISION]",
    .options = kCheckOptions,
};

// Flags are set by their presence alone; --jobs with 0, a sign or other text becomes a usage
// error, and without it jobs stays 0, meaning one per CPU.
std::expected<CheckCommandOptions, UsageError> check_command_options(const ParsedCommandLine& parsed) {
  CheckCommandOptions options;
  options.directories.assign(parsed.positionals.begin(), parsed.positionals.end());
  options.json = parsed.given(kJson);
  options.strict = parsed.given(kStrict);
  options.quiet = parsed.given(kQuiet);
  options.values = parsed.given(kValues);
  if (parsed.given(kJobs)) {
    const std::optional<unsigned> jobs = whole_number_from_1(*parsed.options[kJobs]);
    if (!jobs) return std::unexpected(UsageError{"tolva check", "--jobs: N must be a whole number from 1"});
    options.jobs = *jobs;
  }
  auto timeout = timeout_option("tolva check", parsed.options[kTimeout]);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  options.timeout = *timeout;
  return options;
}

int run_check_command(const CheckCommandOptions& options) {
  const TextStyle style = options.json ? TextStyle(false) : TextStyle::for_standard_output();
  const TextReportOptions text_options{.strict = options.strict, .quiet = options.quiet};
  // More threads than CPUs or directories would only wait.
  const unsigned cpus = usable_cpus();
  // With 8 usable CPUs, no --jobs and 3 directories, min(8, 8, 3) gives 3; --jobs 16 with 4 CPUs
  // and 10 directories gives 4.
  const unsigned jobs = static_cast<unsigned>(
      std::min<std::size_t>({options.jobs > 0 ? options.jobs : cpus, cpus, options.directories.size()}));

  // Without --values no cancel flag is passed, so write_one never stops for an interruption.
  const std::atomic<bool>* interrupted = options.values ? &catch_interrupts() : nullptr;
  ScanProgressLine progress(options.values && !options.json && ScanProgressLine::standard_error_is_terminal(),
                            options.directories.size());

  const std::function<CheckedDirectory(std::size_t)> check_one = [&](std::size_t i) {
    const CheckOptions check_options{.values = options.values, .progress = progress.reporter(i), .cancel = interrupted};
    const std::string& operand = options.directories[i];
    std::vector<CheckReport> reports = is_remote_operand(operand)
                                           ? check_remote_operand(operand, check_options, options.timeout)
                                           : check_checkpoint_layouts(operand, check_options);
    // A cancelled directory keeps no reports; write_one then stops all output.
    if (reports.back().cancelled) return CheckedDirectory{.reports = {}, .interrupted = true};
    return CheckedDirectory{.reports = std::move(reports)};
  };
  bool all_ok = true;
  bool write_failed = false;
  std::size_t written = 0;
  bool stopped = false;
  // After the first failed write, later pieces are dropped, and write_one reports the failure so
  // that production stops.
  TextOutput out([&](std::string_view piece) {
    if (!write_failed) write_failed = !write_standard_output(piece);
  });
  const std::function<bool(CheckedDirectory&&)> write_one = [&](CheckedDirectory&& checked) {
    // Returning false tells produce_in_order to stop, both when this directory was cancelled and
    // when Ctrl-C came after it finished.
    if (checked.interrupted || (interrupted != nullptr && interrupted->load())) {
      stopped = true;
      return false;
    }
    // The progress line is erased first so that report lines are not mixed into it.
    progress.erase();
    for (const CheckReport& report : checked.reports) {
      all_ok = all_ok && report.ok(options.strict);
      // Full human reports are set apart by an empty line.
      if (written++ > 0 && !options.json && !options.quiet) out.text() += '\n';
      const CheckpointValues* values = report.values ? &*report.values : nullptr;
      if (options.json) {
        render_check_report_json(report, options.strict, values, out);
      } else {
        TextReportOptions report_options = with_values(text_options, report.values);
        report_options.several_layouts = checked.reports.size() > 1;
        render_check_report_text(report, report_options, style, out);
      }
    }
    return !write_failed;
  };
  produce_in_order(options.directories.size(), jobs, check_one, write_one);
  progress.erase();
  // An interruption wins over every verdict and write failure.
  if (stopped) return kInterruptedStatus;

  // A progress line that could not be drawn is output lost as well.
  return all_ok && !write_failed && !progress.write_failed() ? 0 : 1;
}

}  // namespace tolva::cli
