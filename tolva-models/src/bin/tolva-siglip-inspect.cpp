// tolva-siglip-inspect MODEL_DIRECTORY: proves that a SigLIP checkpoint holds
// every vision tensor its configuration implies, with the right shapes, and
// reports the vision parameter count as one INFO event.
#include <unistd.h>

#include <string>

#include "process_startup.hpp"
#include "tolva/event-log/event_site.hpp"
#include "tolva/event-log/installed_event_sink.hpp"
#include "tolva/models/fatal_error.hpp"
#include "tolva/models/siglip_weights.hpp"

namespace {

// "Error: <rendering>" on standard error, status 1. A failed write changes nothing.
int report_error(const tolva::ModelError& error) {
  std::string line = "Error: ";
  error.render(line);
  line += '\n';
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  return 1;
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
  if (auto installed = tolva::install_event_sink_from_environment(); !installed) {
    tolva::fatal_error("Unable to install global subscriber: " + installed.error());
  }
  if (argc < 2) tolva::fatal_error("usage: tolva-siglip-inspect MODEL_DIRECTORY");

  auto weights = tolva::SiglipWeights::open(argv[1]);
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
