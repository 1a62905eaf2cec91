// tolva-make-checkpoint: writes a SigLIP model directory (config.json, the
// weight files and their index) whose shapes follow a chosen layout and
// geometry, for tests, benchmarks and demos.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <system_error>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "file_descriptor.hpp"
#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/safetensors_writer.hpp"

namespace {

constexpr int exit_write_failed = 1;
constexpr int exit_bad_options = 2;

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "tolva-make-checkpoint: %s\n", message.c_str());
  return status;
}

std::string read_failure(const std::filesystem::path& path, int error) {
  return "cannot read values from " + path.string() + ": " +
         std::generic_category().message(error);
}

// The exact bytes of a tensor, given in a file.
std::expected<std::string, std::string> read_values(const std::filesystem::path& path) {
  tolva::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(read_failure(path, errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failure(path, errno));
    }
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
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
  tolva::CheckpointOptions options = command->options;
  for (const auto& [name, path] : command->value_files) {
    auto bytes = read_values(path);
    if (!bytes) return fail(exit_bad_options, bytes.error());
    options.values.push_back({name, std::move(*bytes)});
  }
  if (const auto plan = tolva::plan_checkpoint(command->geometry, options); !plan) {
    return fail(exit_bad_options, plan.error());
  }

  const auto written =
      tolva::write_model_directory(command->output_directory, command->geometry, options);
  if (!written) return fail(exit_write_failed, written.error());
  return 0;
}
