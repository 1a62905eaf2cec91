/*
 * Runs the inspector binary at TOLVA_INSPECT_PATH as a child process with exactly the given
 * arguments, environment, working directory and standard-output setup, then returns its exit
 * status and what it wrote. Standard output and standard error go to unlinked temporary files,
 * which are read back only after the child has been reaped. wait_at_most polls the child and kills
 * it once the deadline passes, so a hang shows up as a result instead of a stalled test. mask then
 * blanks the parts of the text that change from run to run, so the rest can be compared exactly.
 */
#include "command_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

namespace tolva::testing {
namespace {

// Rewinds first, because the child wrote through the same open file description and left its
// offset at the end. Reading stops at end of file or at the first error.
std::string read_all(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// The name is unlinked at once, so the file lives only as long as its descriptor and leaves
// nothing behind in /tmp.
int temporary_file() {
  char path[] = "/tmp/tolva-run-XXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  return fd;
}

// Waits for `pid` until `timeout`, then kills it. Its wait status, and whether it was killed.
std::pair<int, bool> wait_at_most(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs. Sleeping 2 ms between polls keeps
  // the wait short after the child exits.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // After SIGKILL the status is signal-terminated, so run_inspector reports 128 + 9 = 137.
      return {status, true};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {status, false};
}

}  // namespace

RunResult run_inspector(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                        StandardOutput output, const std::string& working_directory,
                        std::chrono::milliseconds timeout) {
  // The program name passed to the child is the inspector path itself.
  std::vector<std::string> argv_strings = {TOLVA_INSPECT_PATH};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // posix_spawn needs non-const char*, hence the copies. The child inherits nothing beyond these
  // entries.
  std::vector<std::string> env_strings = environment;
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const int out_fd = temporary_file();
  const int err_fd = temporary_file();
  int pipe_fds[2] = {-1, -1};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (output) {
    case StandardOutput::Captured:
      posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
      break;
    case StandardOutput::Closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case StandardOutput::BrokenPipe:
      // The read end is closed before the spawn, so no process can read the pipe. The write end
      // becomes descriptor 1 in the child, and dup2 clears close-on-exec on that copy.
      if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
      ::close(pipe_fds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      break;
    case StandardOutput::Full:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
  }
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Standard input is the null device, so any read by the child sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!working_directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());

  RunResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    const auto [status, killed] = wait_at_most(pid, timeout);
    result.timed_out = killed;
    // For example, a normal exit with 101 gives 101, and a kill after the timeout gives 137. If
    // the spawn fails, status stays -1 and timed_out stays false.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end is closed only after the child is gone.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  result.out = read_all(out_fd);
  result.err = read_all(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  return result;
}

std::string mask(const std::string& text) {
  // Static, so each pattern is compiled once per process.
  static const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  static const std::regex pid(R"(thread 'main' \(\d+\))");
  return std::regex_replace(std::regex_replace(text, timestamp, "<time>"), pid, "thread 'main' (<pid>)");
}

}  // namespace tolva::testing
