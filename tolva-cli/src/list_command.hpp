#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "option_values.hpp"
#include "tolva/cli/command_line.hpp"

namespace tolva::cli {

// `tolva list [OPTIONS] PATH` as parsed.
struct ListCommandOptions {
  std::string path;
  bool json = false;
  bool stats = false;    // scan the values: the value columns
  bool pattern = false;  // fold layer numbers
  std::chrono::seconds timeout = kDefaultTimeout;  // URLs: to connect, and of a stalled transfer
};

// The subcommand's arguments, for the parser and the help text.
extern const CommandSpec kListCommand;

// The options of a parsed `tolva list` command line; a usage error for a
// --timeout that is not a whole number from 1.
std::expected<ListCommandOptions, UsageError> list_command_options(const ParsedCommandLine& parsed);

// Lists the tensors on standard output and what cannot be read on standard
// error. Exit status: 0, 1 when a file cannot be read or standard output
// cannot be written, 2 when --stats is asked of a URL, 130 when Ctrl-C
// stopped the value scan.
int run_list_command(const ListCommandOptions& options);

}  // namespace tolva::cli
