// tolva: checks SigLIP checkpoints as they are published. The checks live in
// the model library; this program parses options, runs a subcommand and maps
// its outcome to an exit status (0 ok, 1 a checkpoint failed, 2 usage).
#include <unistd.h>

#include <cctype>
#include <string>

#include <CLI/CLI.hpp>

#include "check_command.hpp"
#include "list_command.hpp"
#include "process_startup.hpp"
#include "standard_output.hpp"

namespace {

constexpr int kUsageStatus = 2;

// Help and version go to standard output with status 0; every other parse
// failure is one line on standard error, the problem and where to find help.
int report_parse_outcome(const CLI::App& app, const CLI::ParseError& error) {
  if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
  std::string command = "tolva";
  for (const CLI::App* subcommand : app.get_subcommands()) command += " " + subcommand->get_name();
  std::string problem = error.what();
  const std::vector<std::string> unparsed = app.remaining(true);
  const bool extra = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
  if ((extra || app.get_subcommands().empty()) && !unparsed.empty()) {
    const std::string& first = unparsed.front();
    problem = first.starts_with('-')              ? "unknown option '" + first + "'"
              : app.get_subcommands().empty() ? "unknown command '" + first + "'"
                                              : "unexpected argument '" + first + "'";
  } else if (problem.size() > 1 && std::isupper(static_cast<unsigned char>(problem[0])) &&
             !std::isupper(static_cast<unsigned char>(problem[1]))) {
    problem[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(problem[0])));  // a sentence, not a name
  }
  tolva::cli::write_all(STDERR_FILENO, command + ": " + problem + " (see '" + command + " --help')\n");
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  tolva::prepare_process();

  CLI::App app("Checks SigLIP image-text checkpoints on disk: complete, consistent, sound.", "tolva");
  app.set_version_flag("-V,--version", "tolva " TOLVA_VERSION);
  app.require_subcommand(1);
  app.footer("See tolva(1) for the findings, the JSON fields and the exit statuses.");

  tolva::cli::CheckCommandOptions check_options;
  CLI::App* check = tolva::cli::add_check_command(app, check_options);
  check->set_version_flag("-V,--version", "tolva " TOLVA_VERSION);
  tolva::cli::ListCommandOptions list_options;
  CLI::App* list = tolva::cli::add_list_command(app, list_options);
  list->set_version_flag("-V,--version", "tolva " TOLVA_VERSION);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return report_parse_outcome(app, error);
  }
  if (check->parsed()) return tolva::cli::run_check_command(check_options);
  if (list->parsed()) return tolva::cli::run_list_command(list_options);
  return kUsageStatus;  // require_subcommand(1) leaves no other way here
}
