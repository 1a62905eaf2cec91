// The progress line of value scans as a user sees it: the command runs in a
// real terminal (a tmux pane) and the screen is captured while it scans and
// after it ends. How fast a scan runs decides nothing here: the checkpoint
// holds a 1 TiB tensor written as a hole (no disk space) that no run of a
// test could read to its end, and each test ends the scan itself, with
// Ctrl-C or by cutting the file short under it (a file that changes while it
// is read is reported, and that report is the end of the scan).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "temporary_directory.hpp"
#include "terminal_session.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva::cli::testing {
namespace {

using tolva::testing::TemporaryDirectory;
using namespace std::chrono_literals;

bool shows_progress(const std::string& screen) { return screen.find("scanning values") != std::string::npos; }

// "scanning values  1.2 GiB of 1.0 TiB (0%)  512.0 MiB/s  34 min 05 s left" on a line of its own.
const std::regex kProgressLine(
    R"((^|\n)scanning values  [0-9.]+ (B|KiB|MiB|GiB|TiB) of 1\.0 TiB \([0-9]+%\)  [0-9.]+ (B|KiB|MiB|GiB)/s  )"
    R"([0-9]+ (s|min [0-9]{2} s|h [0-9]{2} min) left(\n|$))");

// A vision tower with a tensor of `rows` MiB of F32, all holes.
void write_checkpoint(const std::filesystem::path& directory, std::uint64_t rows) {
  CheckpointOptions options;
  options.dtype = "F32";
  options.layout = ConfigLayout::siglip_vision_model;
  options.extra = {{"big.weight", "F32", {rows, 1u << 18}}};
  auto written = write_model_directory(directory, Geometry::tiny(), options);
  ASSERT_TRUE(written) << written.error();
}
constexpr std::uint64_t kTebibyteRows = 1u << 20;

class ProgressTerminalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!shell_output("tmux -V")) return;
    directory_ = new TemporaryDirectory();
    write_checkpoint(directory_->path() / "big", kTebibyteRows);
  }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }
  void SetUp() override {
    if (directory_ == nullptr) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  }

  static std::unique_ptr<TerminalSession> run(const std::string& arguments) {
    return run_in_shell(std::string(TOLVA_PATH) + " " + arguments);
  }
  static std::unique_ptr<TerminalSession> run_in_shell(const std::string& command) {
    auto terminal = std::make_unique<TerminalSession>(directory_->str(), command, 120, 20);
    EXPECT_TRUE(terminal->started());
    return terminal;
  }

  // A checkpoint of its own for a test that will cut it short.
  static std::filesystem::path own_checkpoint(const std::string& name) {
    write_checkpoint(directory_->path() / name, kTebibyteRows);
    return directory_->path() / name / "model.safetensors";
  }

  // Cuts the weight file short at 1 MiB, inside the big tensor (the header
  // and the tower's other tensors stay whole): the scan of the rest fails at
  // once and the command goes on to its report.
  static void cut_short(const std::filesystem::path& file) { std::filesystem::resize_file(file, 1u << 20); }

  static TemporaryDirectory* directory_;
};
TemporaryDirectory* ProgressTerminalTest::directory_ = nullptr;

// The values of a file that changed are not reported at all: no all-zero warnings.
std::string cut_verdict(const std::string& name) { return name + ": FAILED: 1 error, 1 warning\n[status 1]\n"; }
// The listing comes whole, after its message on standard error, with no
// figures for the file that changed.
std::string cut_listing_end() {
  return "big.weight                                                      F32   [1048576, 262144]  274,877,906,944   "
         "1.0 TiB    -\n    -     -      -     -    -    -     -    -\n\ntotals\n"
         "  F32    49 tensors  274,877,916,976 elements  1.0 TiB\n"
         "  total  49 tensors  274,877,916,976 elements  1.0 TiB\n[status 1]\n";
}

TEST_F(ProgressTerminalTest, ALongScanShowsOneLineRedrawnInPlace) {
  for (const char* command : {"check -q --values big", "list --stats --pattern big"}) {
    SCOPED_TRACE(command);
    const auto terminal = run(command);
    const std::vector<std::string> scanning = terminal->watch(shows_progress);
    ASSERT_TRUE(shows_progress(scanning.back())) << "no progress line while scanning; last screen:\n"
                                                 << scanning.back();
    EXPECT_TRUE(std::regex_search(scanning.back(), kProgressLine)) << scanning.back();
    // One line, redrawn in place: the screen holds nothing else.
    EXPECT_EQ(scanning.back().find('\n'), scanning.back().size() - 1) << scanning.back();
    const std::string first = scanning.back();
    const std::string redrawn =
        terminal->watch([&](const std::string& screen) { return screen != first; }).back();
    EXPECT_TRUE(std::regex_search(redrawn, kProgressLine)) << redrawn;
    EXPECT_EQ(redrawn.find('\n'), redrawn.size() - 1) << redrawn;

    terminal->send_keys("C-c");
    EXPECT_EQ(terminal->watch_to_end().back(), "[status 130]\n");
  }
}

// The scan ends while the line is shown: the line goes before the report.
TEST_F(ProgressTerminalTest, TheLineIsErasedWhenTheScanEnds) {
  for (const std::string command : {"check -q --values", "list --stats --pattern"}) {
    SCOPED_TRACE(command);
    const std::string name = command.starts_with("check") ? "cut-checked" : "cut-listed";
    const std::filesystem::path file = own_checkpoint(name);
    const auto terminal = run(command + " " + name);
    ASSERT_TRUE(shows_progress(terminal->watch(shows_progress).back()));
    cut_short(file);
    const std::string done = terminal->watch_to_end().back();
    EXPECT_FALSE(shows_progress(done)) << done;
    if (command.starts_with("check")) {
      EXPECT_EQ(done, cut_verdict(name));
    } else {
      EXPECT_TRUE(done.ends_with(cut_listing_end())) << done;
    }
  }
}

TEST_F(ProgressTerminalTest, CtrlCStopsTheScanWithStatus130AndNoReport) {
  const auto terminal = run("check --values big");
  ASSERT_TRUE(shows_progress(terminal->watch(shows_progress).back()));
  const auto pressed = std::chrono::steady_clock::now();
  terminal->send_keys("C-c");
  const std::string done = terminal->watch_to_end().back();
  // Promptly: the scan stops between chunks.
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1500ms);
  EXPECT_EQ(done, "[status 130]\n");
}

// A script's background job is started with SIGINT ignored, the Ctrl-C being
// meant for the foreground: the scan goes on to its report.
TEST_F(ProgressTerminalTest, CtrlCIgnoredFromTheStartStaysIgnored) {
  const std::filesystem::path file = own_checkpoint("cut-ignoring");
  const auto terminal = run_in_shell("trap \"\" INT; " + std::string(TOLVA_PATH) + " check -q --values cut-ignoring");
  ASSERT_TRUE(shows_progress(terminal->watch(shows_progress).back()));
  terminal->send_keys("C-c");
  // Still scanning after the key: the line is redrawn with more done.
  const std::string pressed = terminal->screen();
  const std::string later = terminal->watch([&](const std::string& screen) { return screen != pressed; }).back();
  ASSERT_TRUE(shows_progress(later)) << later;
  cut_short(file);
  EXPECT_EQ(terminal->watch_to_end().back(), cut_verdict("cut-ignoring"));
}

TEST_F(ProgressTerminalTest, NeverInAPipeNorWithJsonNorOnADumbTerminal) {
  for (const std::string& command :
       {std::string(TOLVA_PATH) + " check -q --values big 2>&1 | cat",
        std::string(TOLVA_PATH) + " check --json --values big >/dev/null",
        std::string(TOLVA_PATH) + " list --stats big 2>&1 >/dev/null | cat",
        // A dumb terminal cannot erase a line: it would show every redraw.
        "TERM=dumb " + std::string(TOLVA_PATH) + " check -q --values big"}) {
    SCOPED_TRACE(command);
    const auto terminal = run_in_shell(command);
    // Until the scan has run well past the half second after which the line
    // would show: two seconds of processor time are at least one of the clock.
    const std::vector<std::string> screens = terminal->watch([&](const std::string&) {
      return terminal->processor_seconds("tolva").value_or(0) >= 2.0;
    });
    ASSERT_GE(terminal->processor_seconds("tolva").value_or(0), 2.0) << screens.back();
    for (const std::string& screen : screens) ASSERT_FALSE(shows_progress(screen)) << screen;
    terminal->send_keys("C-c");
    const std::vector<std::string> after = terminal->watch_to_end();
    for (const std::string& screen : after) ASSERT_FALSE(shows_progress(screen)) << screen;
    EXPECT_EQ(after.back(), "^C[status 130]\n");  // the terminal's echo of the key: no line erased it
  }
}

// A terminal that goes away while the line is shown (its master closed: every
// write to it fails) is output lost: the report still comes on standard
// output, but the status is not a success. Only this test needs a scan that
// ends by itself with a clean report: 8 GiB of holes, for which the kernel
// zeroes every page as it is read, seconds however fast the values are
// summed. The terminal is read here byte by byte, so the line is seen however
// soon it goes.
TEST_F(ProgressTerminalTest, ALineThatCannotBeWrittenIsNoSuccess) {
  write_checkpoint(directory_->path() / "long", 8192);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  char out_path[] = "/tmp/tolva-progress-XXXXXX";
  const int out = ::mkstemp(out_path);
  ASSERT_GE(out, 0);
  ::unlink(out_path);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, terminal, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, directory_->str().c_str());
  std::string program = TOLVA_PATH;
  std::vector<std::string> arguments = {program, "check", "-q", "--values", "long"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char term[] = "TERM=xterm";
  char* envp[] = {term, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(terminal);

  // The line shows, then the terminal goes away.
  std::string shown;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!shows_progress(shown) && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 100) != 1) continue;
    char buffer[4096];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(shows_progress(shown)) << shown;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  char report[256];
  const ssize_t got = ::pread(out, report, sizeof report, 0);
  ::close(out);
  EXPECT_EQ(std::string(report, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "long: OK with 21 warnings\n");
}

}  // namespace
}  // namespace tolva::cli::testing
