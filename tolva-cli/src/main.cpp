// tolva: checks SigLIP checkpoints as they are published. The checks live in
// the model library; this program parses options, runs a subcommand and maps
// its outcome to an exit status (0 ok, 1 a checkpoint failed, 2 usage).
#include <unistd.h>

#include <array>
#include <span>

#include "check_command.hpp"
#include "list_command.hpp"
#include "remote_operand.hpp"
#include "remote_program.hpp"
#include "standard_output.hpp"
#include "tolva/cli/command_line.hpp"
#include "tolva/platform/process_startup.hpp"

namespace {

constexpr int kUsageStatus = 2;

const std::array<tolva::cli::CommandSpec, 2> kCommands = {tolva::cli::kCheckCommand, tolva::cli::kListCommand};

const tolva::cli::ProgramSpec kProgram = {
    .name = "tolva",
    .description = "Checks SigLIP image-text checkpoints on disk: complete, consistent, sound.",
    .footer = "See tolva(1) for the findings, the JSON fields and the exit statuses.",
    .commands = kCommands,
};

int usage_error(const tolva::cli::UsageError& error) {
  tolva::cli::write_all(STDERR_FILENO, error.message());
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  tolva::cli::refuse_writes_to_closed_output();
  tolva::prepare_process();

  using tolva::cli::ParsedCommandLine;
  const auto parsed = tolva::cli::parse_command_line(
      kProgram, std::span<const char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0));
  if (!parsed) return usage_error(parsed.error());
  switch (parsed->action) {
    case ParsedCommandLine::Action::help:
      // Help and version go to standard output with status 0, or status 1 when they cannot be written.
      return tolva::cli::write_standard_output(tolva::cli::help_text(kProgram, parsed->command)) ? 0 : 1;
    case ParsedCommandLine::Action::version:
      return tolva::cli::write_standard_output("tolva " TOLVA_VERSION "\n") ? 0 : 1;
    case ParsedCommandLine::Action::run:
      break;
  }
  if (parsed->command == &kCommands[0]) {
    const auto options = tolva::cli::check_command_options(*parsed);
    if (!options) return usage_error(options.error());
#ifndef TOLVA_READS_URLS
    for (const std::string& operand : options->directories) {
      if (tolva::cli::is_remote_operand(operand)) return tolva::cli::hand_to_remote_program(argv);
    }
#endif
    return tolva::cli::run_check_command(*options);
  }
  const auto options = tolva::cli::list_command_options(*parsed);
  if (!options) return usage_error(options.error());
#ifndef TOLVA_READS_URLS
  if (tolva::cli::is_remote_operand(options->path) && !options->stats) return tolva::cli::hand_to_remote_program(argv);
#endif
  return tolva::cli::run_list_command(*options);
}
