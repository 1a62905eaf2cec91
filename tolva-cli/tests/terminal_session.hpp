#pragma once

// A command run in a real terminal: a tmux pane whose screen is read back
// with capture-pane, as a user would see it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tolva::cli::testing {

// Standard output of a shell command, or nothing when it fails.
inline std::optional<std::string> shell_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  return ::pclose(pipe) == 0 ? std::optional(text) : std::nullopt;
}

// A tmux server of its own (its own socket, no configuration file) running one
// shell command in a pane of the given size, the command's status printed
// after it as "[status N]"; the server is killed when this goes away.
class TerminalSession {
 public:
  TerminalSession(const std::string& directory, const std::string& command, int columns = 150, int rows = 40)
      : tmux_("tmux -L tolva-cli-test-" + std::to_string(::getpid()) + "-" + std::to_string(sessions_++) +
              " -f /dev/null") {
    // The shell outlives a Ctrl-C that ends its command: without a trap of
    // its own, a shell that sees its last child die of SIGINT may end itself
    // (and the pane, and the server) before it prints the status. Its
    // children still get the default action: a trap is not inherited.
    const std::string script =
        "trap : INT; cd " + directory + " && " + command + "; echo \"[status $?]\"; exec sleep 600";
    started_ = shell_output(tmux_ + " new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
                            " -s check '" + script + "'")
                   .has_value();
  }
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  ~TerminalSession() { [[maybe_unused]] auto ignored = shell_output(tmux_ + " kill-server 2>/dev/null"); }

  bool started() const { return started_; }

  // The screen, with its attributes as escape sequences when asked, trailing
  // empty lines dropped.
  std::string screen(bool attributes = false) const {
    std::string screen =
        shell_output(tmux_ + " capture-pane -p " + (attributes ? "-e " : "") + "-t check").value_or("");
    while (screen.ends_with("\n\n")) screen.pop_back();
    return screen;
  }

  static bool finished(const std::string& screen) { return screen.find("[status ") != std::string::npos; }

  // Every screen seen every 20 ms until `until` holds of one or the command
  // has ended (or a minute has passed); the last is the one that ended it.
  std::vector<std::string> watch(const std::function<bool(const std::string&)>& until, bool attributes = false) const {
    using namespace std::chrono_literals;
    std::vector<std::string> screens;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
      screens.push_back(screen(attributes));
      if (until(screens.back()) || finished(screens.back())) break;
      std::this_thread::sleep_for(20ms);
    }
    return screens;
  }

  std::vector<std::string> watch_to_end(bool attributes = false) const {
    return watch([](const std::string&) { return false; }, attributes);
  }

  // The screen with its attributes once the command has finished.
  std::string screen_when_done() const { return watch_to_end(true).back(); }

  void send_keys(const std::string& keys) const {
    [[maybe_unused]] auto ignored = shell_output(tmux_ + " send-keys -t check " + keys);
  }

  // The processor time (user and system, all threads) that the pane's child
  // named `program` has used so far, or nothing while there is none.
  std::optional<double> processor_seconds(const std::string& program) const {
    const std::optional<std::string> shell = shell_output(tmux_ + " display-message -p -t check '#{pane_pid}'");
    if (!shell || shell->empty()) return std::nullopt;
    const std::string pid = shell->substr(0, shell->find('\n'));
    std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
    for (std::string child; children >> child;) {
      std::ifstream stat_file("/proc/" + child + "/stat");
      const std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
      // pid (comm) state ppid ...: utime and stime are the 14th and 15th fields.
      const std::size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      if (stat.substr(open + 1, close - open - 1) != program) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string field;
      for (int i = 3; i < 14 && rest >> field; ++i) {
      }
      unsigned long long user = 0, system = 0;
      if (!(rest >> user >> system)) continue;
      return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return std::nullopt;
  }

 private:
  static inline int sessions_ = 0;  // a server per session: a dying one is never reused
  std::string tmux_;
  bool started_ = false;
};

}  // namespace tolva::cli::testing
