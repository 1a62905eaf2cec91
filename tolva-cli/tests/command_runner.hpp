#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tolva::cli::testing {

// Where the child's standard output goes.
enum class StandardOutput {
  captured,     // a file, read back afterwards
  broken_pipe,  // a pipe whose reading end is already closed
  closed,       // descriptor 1 closed at start
  full,         // /dev/full: every write fails with ENOSPC
};

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  bool timed_out = false;  // killed after the timeout: it hung
  std::string out;
  std::string err;
};

// Runs `program` with the arguments (program name excluded) and exactly the
// given environment (NAME=value entries), in `working_directory`. A child
// still running after `timeout` is killed and the run marked `timed_out`, so
// that a hang fails the test instead of stalling it.
RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const std::string& working_directory,
                      StandardOutput output = StandardOutput::captured,
                      std::chrono::milliseconds timeout = std::chrono::minutes(5));

}  // namespace tolva::cli::testing
