#pragma once

#include <string>
#include <vector>

namespace tolva::test {

struct CommandResult {
  int exit_status = -1;  // -1 unless the process exited normally
  std::string out;
  std::string err;
};

// Runs the program with the arguments (argv[0] is the program's path) and
// collects its exit status and both output streams.
CommandResult run_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace tolva::test
