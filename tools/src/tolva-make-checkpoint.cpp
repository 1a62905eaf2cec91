// tolva-make-checkpoint: writes a SigLIP config.json and model.safetensors
// whose shapes follow a chosen geometry, for tests, benchmarks and demos.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/safetensors_writer.hpp"

namespace {

constexpr int exit_write_failed = 1;
constexpr int exit_bad_options = 2;

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "tolva-make-checkpoint: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto command = tolva::parse_command_line(args);
  if (!command) return fail(exit_bad_options, command.error());
  if (command->help) {
    const std::string_view usage = tolva::usage_text();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : exit_write_failed;
  }

  // Everything the options decide is checked before any file is touched, so
  // that a bad combination is reported as such and not as a write failure.
  const auto tensors = tolva::checkpoint_tensors(command->geometry, command->options);
  if (!tensors) return fail(exit_bad_options, tensors.error());
  const auto layout = tolva::safetensors_layout(
      *tensors, tolva::HeaderOptions{.metadata = command->options.metadata});
  if (!layout) return fail(exit_bad_options, layout.error());

  const auto written = tolva::write_model_directory(command->output_directory, command->geometry,
                                                    command->options);
  if (!written) return fail(exit_write_failed, written.error());
  return 0;
}
