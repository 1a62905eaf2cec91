#pragma once

#include <string>
#include <vector>

namespace tolva::testing {

// How the child's standard output is set up.
enum class StandardOutput {
  Captured,       // a file, read back afterwards
  Closed,         // descriptor 1 closed at start
  BrokenPipe,     // a pipe whose reading end is already closed
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the inspector with exactly `environment` (NAME=value entries) and the
// given arguments (program name excluded), in `working_directory`.
RunResult run_inspector(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                        StandardOutput output = StandardOutput::Captured, const std::string& working_directory = "");

// The text with every event timestamp replaced by "<time>" and every process
// id in a fatal report by "<pid>".
std::string mask(const std::string& text);

}  // namespace tolva::testing
