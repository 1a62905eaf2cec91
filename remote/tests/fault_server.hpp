#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace tolva::test {

// One line of the fault server's log.
struct FaultLogLine {
  std::string event;  // "request" or "sent"
  std::string host;   // 127.0.0.1 or 127.0.0.2
  std::string path;
  std::string range;          // request: the Range field, "-" when none
  std::string authorization;  // request: the Authorization field, "-" when none
  double time = 0;            // request: when it came, in seconds (monotonic)
  std::uint64_t sent = 0;     // sent: the body bytes written
};

// tests/fault_server.py, run for the length of a test suite: the faults that
// nginx will not produce, each a path (see the script).
class FaultServer {
 public:
  FaultServer();
  const std::string& error() const { return error_; }
  // http://127.0.0.1:PORT/path, or on 127.0.0.2 (another host).
  std::string url(const std::string& path) const;
  std::string other_host_url(const std::string& path) const;
  // The log lines whose path starts with `prefix`, waiting briefly for
  // `at_least` of them with that event.
  std::vector<FaultLogLine> log(const std::string& prefix, const std::string& event = "", std::size_t at_least = 0);

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = -1;
  int other_port_ = -1;
  std::string error_;
};

}  // namespace tolva::test
