// The progress line of value scans as a user sees it: the command runs in a
// real terminal (a tmux pane) on a checkpoint large enough to take seconds to
// scan (an 8 GiB tensor written as a hole, 128 MiB in the slow sanitizer build:
// no disk space, but every page is still read), and the screen is captured
// while it scans and after it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "temporary_directory.hpp"
#include "terminal_session.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva::cli::testing {
namespace {

using tolva::testing::TemporaryDirectory;
using namespace std::chrono_literals;

#ifdef TOLVA_SANITIZED_BUILD
constexpr std::uint64_t kBigRows = 32;  // 128 MiB of F32
#define TOLVA_BIG_TOTAL "128\\.0 MiB"
constexpr std::string_view kListTotal = "  total  49 tensors  33,564,464 elements  128.0 MiB\n[status 0]\n";
#else
// 8 GiB of F32: the scan reads holes at memory speed, and 2 GiB could end
// before the terminal was looked at.
constexpr std::uint64_t kBigRows = 2048;
#define TOLVA_BIG_TOTAL "8\\.0 GiB"
constexpr std::string_view kListTotal = "  total  49 tensors  2,147,493,680 elements  8.0 GiB\n[status 0]\n";
#endif

bool shows_progress(const std::string& screen) { return screen.find("scanning values") != std::string::npos; }

// "scanning values  1.2 GiB of 2.0 GiB (60%)  512.0 MiB/s  2 s left" on a line of its own.
const std::regex kProgressLine(
    R"((^|\n)scanning values  [0-9.]+ (B|KiB|MiB|GiB) of )" TOLVA_BIG_TOTAL R"( \([0-9]+%\)  [0-9.]+ (B|KiB|MiB|GiB)/s  )"
    R"([0-9]+ (s|min [0-9]{2} s) left(\n|$))");

class ProgressTerminalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!shell_output("tmux -V")) return;
    directory_ = new TemporaryDirectory();
    CheckpointOptions options;
    options.dtype = "F32";
    options.layout = ConfigLayout::siglip_vision_model;
    options.extra = {{"big.weight", "F32", {kBigRows, 1u << 20}}};
    auto written = write_model_directory(directory_->path() / "big", Geometry::tiny(), options);
    ASSERT_TRUE(written) << written.error();
  }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }
  void SetUp() override {
    if (directory_ == nullptr) GTEST_SKIP() << "tmux is not installed: the terminal tests need it";
  }

  static std::unique_ptr<TerminalSession> run(const std::string& arguments) {
    auto terminal = std::make_unique<TerminalSession>(directory_->str(), std::string(TOLVA_PATH) + " " + arguments, 120, 20);
    EXPECT_TRUE(terminal->started());
    return terminal;
  }

  static TemporaryDirectory* directory_;
};
TemporaryDirectory* ProgressTerminalTest::directory_ = nullptr;

// The big tensor and the tiny tower's others, all holes: every one all zeros.
const std::string kVerdict = "big: OK with 21 warnings\n[status 0]";

TEST_F(ProgressTerminalTest, ALongScanShowsOneLineThatIsErasedWhenDone) {
  for (const char* command : {"check -q --values big", "list --stats --pattern big"}) {
    SCOPED_TRACE(command);
    const auto terminal = run(command);
    const std::vector<std::string> scanning = terminal->watch(shows_progress);
    ASSERT_TRUE(shows_progress(scanning.back())) << "no progress line while scanning; last screen:\n"
                                                 << scanning.back();
    EXPECT_TRUE(std::regex_search(scanning.back(), kProgressLine)) << scanning.back();
    // One line, redrawn in place: the screen holds nothing else.
    EXPECT_EQ(scanning.back().find('\n'), scanning.back().size() - 1) << scanning.back();

    const std::string done = terminal->watch_to_end().back();
    EXPECT_FALSE(shows_progress(done)) << done;
    if (std::string(command).starts_with("check")) {
      EXPECT_EQ(done, kVerdict + "\n");
    } else {
      EXPECT_TRUE(done.ends_with(kListTotal)) << done;
    }
  }
}

TEST_F(ProgressTerminalTest, CtrlCStopsTheScanWithStatus130AndNoReport) {
  const auto terminal = run("check --values big");
  ASSERT_TRUE(shows_progress(terminal->watch(shows_progress).back()));
  const auto pressed = std::chrono::steady_clock::now();
  terminal->send_keys("C-c");
  const std::string done = terminal->watch_to_end().back();
  // Well before the scan of seconds would have ended.
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 1500ms);
  EXPECT_EQ(done, "[status 130]\n");
}

// A script's background job is started with SIGINT ignored, the Ctrl-C being
// meant for the foreground: the scan goes on to its report.
TEST_F(ProgressTerminalTest, CtrlCIgnoredFromTheStartStaysIgnored) {
  const auto terminal = std::make_unique<TerminalSession>(
      directory_->str(), "trap \"\" INT; " + std::string(TOLVA_PATH) + " check -q --values big", 120, 20);
  ASSERT_TRUE(terminal->started());
  ASSERT_TRUE(shows_progress(terminal->watch(shows_progress).back()));
  terminal->send_keys("C-c");
  EXPECT_EQ(terminal->watch_to_end().back(), kVerdict + "\n");
}

TEST_F(ProgressTerminalTest, NeverInAPipeNorWithJsonNorOnADumbTerminal) {
  for (const char* command : {"check -q --values big 2>&1 | cat", "check --json --values big >/dev/null",
                              "list --stats big 2>&1 >/dev/null | cat"}) {
    SCOPED_TRACE(command);
    const auto terminal = run(command);
    const std::vector<std::string> screens = terminal->watch_to_end();
    for (const std::string& screen : screens) ASSERT_FALSE(shows_progress(screen)) << screen;
    if (std::string(command).starts_with("check -q")) {
      EXPECT_EQ(screens.back(), kVerdict + "\n");
    } else {
      EXPECT_EQ(screens.back(), "[status 0]\n");
    }
  }
  // A dumb terminal cannot erase a line: it would show every redraw.
  const TerminalSession dumb(directory_->str(), "TERM=dumb " + std::string(TOLVA_PATH) + " check -q --values big", 120,
                             20);
  ASSERT_TRUE(dumb.started());
  const std::vector<std::string> screens = dumb.watch_to_end();
  for (const std::string& screen : screens) ASSERT_FALSE(shows_progress(screen)) << screen;
  EXPECT_EQ(screens.back(), kVerdict + "\n");
}

// A terminal that goes away while the line is shown (its master closed: every
// write to it fails) is output lost: the report still comes on standard
// output, but the status is not a success.
TEST_F(ProgressTerminalTest, ALineThatCannotBeWrittenIsNoSuccess) {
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
  std::vector<std::string> arguments = {program, "check", "-q", "--values", "big"};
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
  EXPECT_EQ(std::string(report, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "big: OK with 21 warnings\n");
}

}  // namespace
}  // namespace tolva::cli::testing
