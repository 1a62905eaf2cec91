#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace tolva::cli {

// `tolva check [OPTIONS] MODEL_DIRECTORY...` as parsed.
struct CheckCommandOptions {
  std::vector<std::string> directories;
  bool json = false;
  bool strict = false;
  bool quiet = false;
  bool values = false;  // also scan every tensor's values
  unsigned jobs = 0;  // 0: one per core
};

// Declares the subcommand and its options on `app`; parsing fills `options`.
CLI::App* add_check_command(CLI::App& app, CheckCommandOptions& options);

// Checks every directory (in parallel, output in argument order) and writes
// the reports to standard output. Exit status: 0 when no directory has an
// error finding (with --strict: nor a warning), 1 otherwise or when standard
// output cannot be written; 130 when Ctrl-C stopped a value scan.
int run_check_command(const CheckCommandOptions& options);

}  // namespace tolva::cli
