// tolva-siglip-inspect MODEL_DIRECTORY: proves that a SigLIP checkpoint holds
// every vision tensor its configuration implies, with the right shapes, and
// reports the vision parameter count as one INFO event.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "tolva/event-log/event_site.hpp"
#include "tolva/event-log/installed_event_sink.hpp"
#include "tolva/models/fatal_error.hpp"
#include "tolva/models/siglip_weights.hpp"
#include "tolva/platform/process_startup.hpp"

namespace {

constexpr std::string_view kUsage = R"(usage: tolva-siglip-inspect MODEL_DIRECTORY

Checks that MODEL_DIRECTORY/model.safetensors holds every tensor of the SigLIP
vision tower that MODEL_DIRECTORY/config.json describes, each with the shape
the configuration implies, and counts the vision parameters. Only the
safetensors header is read, never tensor values. A successful run prints
nothing unless TOLVA_LOG lets its report through.

Arguments:
  MODEL_DIRECTORY  the directory that holds config.json and model.safetensors;
                   arguments after it are ignored. A directory named like one
                   of the options below is given as ./--help
  -h, --help       print this text (only as the first argument)
  -V, --version    print the version (only as the first argument)

Environment:
  TOLVA_LOG        which events to print: "info" for both lines,
                   "tolva_siglip_inspect=info" for the report alone; unset,
                   errors only, so a successful run prints nothing
  NO_COLOR         when not empty, lines without ANSI styling
  TOLVA_BACKTRACE  when set and not 0, a fatal report prints a stack backtrace

Exit status:
  0    the checkpoint is complete and every shape matches
  1    a checkpoint error, told in one "Error: " line on standard error
  101  a fatal report: no MODEL_DIRECTORY, or a size beyond 64 bits

The checks, every message and examples: man tolva-siglip-inspect
)";

constexpr std::string_view kVersion = "tolva-siglip-inspect " TOLVA_VERSION "\n";

// "Error: <rendering>" on standard error, status 1. A failed write changes nothing.
int report_error(const tolva::ModelError& error) {
  std::string line = "Error: ";
  error.render(line);
  line += '\n';
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

// The help or version text on standard output, status 0; a text that cannot be
// written is an error like any other (status 1), not a success.
int print(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return report_error(tolva::ModelError(tolva::IoError::last()));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

void report(const tolva::SiglipWeights& weights, std::uint64_t parameters) {
  static tolva::EventSite site{tolva::Level::Info, "tolva_siglip_inspect",
                               {"message", "parameters", "fp16_bytes", "patch_grid", "sequence_length"}};
  if (!site.enabled()) return;  // nothing below is computed for a filtered-out report
  const std::uint64_t fp16_bytes = tolva::checked_mul(parameters, 2);
  const tolva::EventField fields[] = {
      {"parameters", parameters},
      {"fp16_bytes", fp16_bytes},
      {"patch_grid", weights.patch_grid()},
      {"sequence_length", weights.sequence_length()},
  };
  site.emit("validated complete SigLIP vision checkpoint", fields);
}

}  // namespace

int main(int argc, char** argv) {
  tolva::prepare_process();
  // Only the exact first argument is an option; anything else names a directory.
  if (argc >= 2) {
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") return print(kUsage);
    if (first == "--version" || first == "-V") return print(kVersion);
  }
  if (auto installed = tolva::install_event_sink_from_environment(); !installed) {
    tolva::fatal_error("Unable to install global subscriber: " + installed.error());
  }
  if (argc < 2) tolva::fatal_error("usage: tolva-siglip-inspect MODEL_DIRECTORY");

  // Validation and the count read only the header.
  auto weights = tolva::SiglipWeights::open(argv[1], tolva::SiglipWeights::Mapping::header_only);
  if (!weights) return report_error(weights.error());
  auto parameters = weights->vision_parameter_count();
  if (!parameters) {
    tolva::ModelError error = std::move(parameters.error());
    weights = std::unexpected(std::move(error));  // releases the checkpoint before the error line
    return report_error(weights.error());
  }
  report(*weights, *parameters);
  return 0;
}
