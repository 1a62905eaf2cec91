#pragma once

#include <string>
#include <vector>

namespace tolva::cli::testing {

// Where the child's standard output goes.
enum class StandardOutput {
  captured,     // a file, read back afterwards
  broken_pipe,  // a pipe whose reading end is already closed
};

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Runs `program` with the arguments (program name excluded) and exactly the
// given environment (NAME=value entries), in `working_directory`.
RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const std::string& working_directory,
                      StandardOutput output = StandardOutput::captured);

}  // namespace tolva::cli::testing
