#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <expected>

#include "option_values.hpp"
#include "tolva/cli/command_line.hpp"

namespace tolva::cli {

// `tolva check [OPTIONS] MODEL_DIRECTORY...` as parsed.
struct CheckCommandOptions {
  std::vector<std::string> directories;
  bool json = false;
  bool strict = false;
  bool quiet = false;
  bool values = false;  // also scan every tensor's values
  unsigned jobs = 0;  // 0: one per CPU the process may run on
  std::chrono::seconds timeout = kDefaultTimeout;  // URLs: to connect, and of a stalled transfer
};

// The subcommand's arguments, for the parser and the help text.
extern const CommandSpec kCheckCommand;

// The options of a parsed `tolva check` command line; a usage error for a
// --jobs or a --timeout that is not a whole number from 1.
std::expected<CheckCommandOptions, UsageError> check_command_options(const ParsedCommandLine& parsed);

// Checks every directory (in parallel, output in argument order) and writes
// the reports to standard output. Exit status: 0 when no directory has an
// error finding (with --strict: nor a warning), 1 otherwise or when standard
// output cannot be written; 130 when Ctrl-C stopped a value scan.
int run_check_command(const CheckCommandOptions& options);

}  // namespace tolva::cli
