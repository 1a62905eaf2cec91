#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace tolva::cli {

// `tolva list [OPTIONS] PATH` as parsed.
struct ListCommandOptions {
  std::string path;
  bool json = false;
  bool stats = false;    // scan the values: the value columns
  bool pattern = false;  // fold layer numbers
};

// Declares the subcommand and its options on `app`; parsing fills `options`.
CLI::App* add_list_command(CLI::App& app, ListCommandOptions& options);

// Lists the tensors on standard output and what cannot be read on standard
// error. Exit status: 0, 1 when a file cannot be read or standard output
// cannot be written, 130 when Ctrl-C stopped the value scan.
int run_list_command(const ListCommandOptions& options);

}  // namespace tolva::cli
