#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tolva::testing {

// How the child's standard output is set up.
enum class StandardOutput {
  Captured,       // a file, read back afterwards
  Closed,         // descriptor 1 closed at start
  BrokenPipe,     // a pipe whose reading end is already closed
  Full,           // /dev/full: every write fails with ENOSPC
};

struct RunResult {
  int status = -1;  // 128 + the signal for a killed child
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs the inspector with exactly `environment` (NAME=value entries) and the
// given arguments (program name excluded), in `working_directory`. A child
// still running after `timeout` is killed and the run marked `timed_out`, so a
// hang fails the test instead of stalling it.
RunResult run_inspector(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                        StandardOutput output = StandardOutput::Captured, const std::string& working_directory = "",
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The text with every event timestamp replaced by "<time>" and every process
// id in a fatal report by "<pid>".
std::string mask(const std::string& text);

}  // namespace tolva::testing
