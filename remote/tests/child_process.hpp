#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tolva::test {

// A program run in the background for the length of a test: a server. Its
// standard output is a pipe that read_line() reads; its standard error goes to
// `error_file` when given. Ended (SIGTERM, then SIGKILL) and waited for when
// the value is destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& args, const std::string& error_file = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of its standard output, waiting at most `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // True while it has not exited.
  bool running();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// A TCP port on 127.0.0.1 that nothing listens on at the time of the call.
int free_port();

// True once something accepts connections on the address and port, waiting
// at most `timeout`.
bool wait_for_port(const std::string& address, int port, std::chrono::milliseconds timeout);

}  // namespace tolva::test
