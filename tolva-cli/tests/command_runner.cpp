/*
 * Runs a program as a child process for tests. Standard output goes to a capture file or to one of
 * several failing targets, standard error is always captured, standard input comes from /dev/null,
 * and the child runs in a given working directory. run_program builds null-terminated argument and
 * environment arrays, sets up descriptors with posix_spawn file actions, and waits with a time
 * limit. It reads both capture files back after the child has been reaped.
 */
#include "command_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>
#include <utility>

namespace tolva::cli::testing {
namespace {

// An unnamed file that the child writes and the test reads back.
class CaptureFile {
 public:
  // mkstemp creates and opens a unique file. Unlinking the name at once leaves only the
  // descriptor, so the file disappears when it is closed. Failure aborts the test run.
  CaptureFile() {
    char path[] = "/tmp/tolva-cli-output-XXXXXX";
    fd_ = ::mkstemp(path);
    if (fd_ < 0) std::abort();
    ::unlink(path);
  }
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() { ::close(fd_); }

  int fd() const { return fd_; }
  // pread from offset zero ignores the file position, which the child's writes through the shared
  // descriptor have moved to the end. A read of zero or an error ends the loop with what was read
  // so far.
  std::string contents() const {
    std::string text;
    char buffer[65536];
    for (off_t offset = 0;;) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, offset);
      if (got <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
      offset += got;
    }
  }

 private:
  int fd_ = -1;
};

// The pointers point into `strings`, which must stay alive and unresized while they are used. The
// trailing null ends the array, as argv and envp require.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for `pid` until `timeout`, then kills it. Its wait status, and whether it was killed.
std::pair<int, bool> wait_at_most(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {status, true};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {status, false};
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const std::string& working_directory,
                      StandardOutput output, std::chrono::milliseconds timeout) {
  // argv[0] is the program path itself; posix_spawn takes that path as given and does not search
  // PATH.
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_strings = environment;
  std::vector<char*> argv = pointers_to(argv_strings);
  std::vector<char*> envp = pointers_to(env_strings);

  const CaptureFile out;
  const CaptureFile err;
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (output) {
    case StandardOutput::captured:
      posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
      break;
    case StandardOutput::broken_pipe:
      // With the read end closed at once, any write the child makes to standard output meets a
      // pipe with no reader. O_CLOEXEC closes the original write end in the child at exec, while
      // the dup2 copy on descriptor 1 stays open.
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
      ::close(pipe_fds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
      break;
    case StandardOutput::closed:
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
      break;
    case StandardOutput::full:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // addchdir_np is a glibc extension; the child changes directory before exec, leaving the test's
  // own directory untouched.
  posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());

  RunResult result;
  pid_t pid = 0;
  // If spawning fails, status stays -1 and the outputs are still read back.
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    const auto [status, killed] = wait_at_most(pid, timeout);
    result.timed_out = killed;
    // A child killed after the timeout reports 128 + SIGKILL, that is 128 + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end is closed only after the child has ended.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  result.out = out.contents();
  result.err = err.contents();
  return result;
}

}  // namespace tolva::cli::testing
