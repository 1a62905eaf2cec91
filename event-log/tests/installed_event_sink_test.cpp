// The process-wide sink can be installed once per process, so each case runs in a
// child process of its own.

#include "tolva/event-log/installed_event_sink.hpp"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tolva/event-log/event_site.hpp"

namespace tolva {
namespace {

// The exact reason text for a level word that is not recognised; the expected warnings quote it.
const std::string level_reason =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
    "\"trace\", or a number 0-5";

// Collects failures inside the child; they are reported on the original standard error
// and turn into the exit status that the parent checks.
class ChildChecks {
 public:
  // Duplicates descriptor 2 before any CapturedDescriptor replaces it, so failure reports still
  // reach the parent. Each child therefore builds ChildChecks first.
  ChildChecks() : report_fd_(::dup(2)) {}

  // A failure is written at once and the checks go on, so one run lists every failing check.
  void expect(bool ok, std::string_view what) {
    if (ok) return;
    failed_ = true;
    const std::string line = "check failed: " + std::string(what) + "\n";
    (void)!::write(report_fd_, line.data(), line.size());
  }
  template <class A, class B>
  void expect_eq(const A& actual, const B& expected, std::string_view what) {
    // The message is built even when the values are equal; both arguments must convert to
    // std::string.
    expect(actual == expected, std::string(what) + ": got \"" + std::string(actual) + "\", want \"" +
                                   std::string(expected) + "\"");
  }
  // _Exit skips destructors, atexit handlers and stdio flushing; exit code 0 means every check
  // passed, and EXPECT_EXIT tests for that.
  [[noreturn]] void finish() { std::_Exit(failed_ ? 1 : 0); }

 private:
  int report_fd_;
  bool failed_ = false;
};

// Points a standard descriptor at a fresh pipe and reads what arrived there.
class CapturedDescriptor {
 public:
  // dup2 points fd at the pipe, and closing fds[1] leaves fd as the only write end. The descriptor
  // is never restored, since the child exits.
  explicit CapturedDescriptor(int fd) {
    int fds[2];
    if (::pipe(fds) == 0) {
      ::dup2(fds[1], fd);
      ::close(fds[1]);
      read_end_ = fds[0];
    }
  }
  // Same non-waiting loop as Pipe::drain: the sink has finished writing before take is called.
  std::string take() const {
    std::string out;
    char buffer[4096];
    pollfd p{read_end_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(read_end_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int read_end_ = -1;
};

// Time zero, which prints as the 1970 timestamp the expected line shows.
std::optional<timespec> epoch_clock() { return timespec{0, 0}; }

class InstalledEventSink : public testing::Test {
 protected:
  // The threadsafe style runs each death-test child as a freshly executed process, so every child
  // starts with no sink installed and new static sites.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void install_once_then_decide() {
  ChildChecks checks;
  CapturedDescriptor out(1);
  static EventSite loaded{Level::Info, "tolva_models", {"message", "image_size", "patch_size"}};
  static EventSite report{Level::Info, "tolva_siglip_inspect", {"message", "parameters"}};
  static EventSite error{Level::Error, "tolva_models", {"message"}};
  // Before installation, no sink exists and every site reports disabled.
  checks.expect(installed_event_sink() == nullptr, "no sink before installation");
  checks.expect(!loaded.enabled() && !error.enabled(), "nothing enabled before installation");

  std::vector<std::string> warnings;
  auto installed = install_event_sink(EventFilter::parse("tolva_models=info", warnings),
                                      EventSinkOptions{false, epoch_clock, 1, 2});
  checks.expect(installed.has_value(), "first installation succeeds");
  checks.expect(installed_event_sink() != nullptr, "the sink is installed");

  // Asked before installation, the sites were not tied to a decision.
  checks.expect(loaded.enabled() && loaded.enabled(), "loaded site enabled");
  // Error is at least as severe as info under the tolva_models directive, so this site is on as
  // well.
  checks.expect(error.enabled(), "error site enabled");
  // No directive matches the target tolva_siglip_inspect, so this site stays off.
  checks.expect(!report.enabled() && !report.enabled(), "report site disabled");

  const EventField fields[] = {{"image_size", 224}, {"patch_size", 16}};
  loaded.emit("loaded SigLIP vision weight index", fields);
  const EventField parameters[] = {{"parameters", 1}};
  // Dropped, so only the loaded line appears on standard output.
  report.emit("validated complete SigLIP vision checkpoint", parameters);
  checks.expect_eq(out.take(),
                   std::string("1970-01-01T00:00:00.000000Z  INFO tolva_models: loaded SigLIP vision weight "
                               "index image_size=224 patch_size=16\n"),
                   "standard output");

  // A second installation fails whatever filter and options it is given, and so does installing
  // from the environment.
  auto again = install_event_sink(EventFilter(), EventSinkOptions{});
  checks.expect(!again.has_value(), "second installation fails");
  if (!again) checks.expect_eq(again.error(), std::string("a process-wide event sink is already installed"), "error");
  auto from_environment = install_event_sink_from_environment();
  checks.expect(!from_environment.has_value(), "installation from the environment fails too");
  checks.finish();
}

TEST_F(InstalledEventSink, NothingIsEnabledUntilInstalledThenTheSinkDecides) {
  EXPECT_EXIT(install_once_then_decide(), testing::ExitedWithCode(0), "");
}

[[noreturn]] void install_from_environment_with_warnings() {
  ChildChecks checks;
  ::setenv("TOLVA_LOG", "=info,tolva_models=verbose, ,tolva_models=info", 1);
  ::setenv("NO_COLOR", "1", 1);
  CapturedDescriptor out(1);
  CapturedDescriptor err(2);
  auto installed = install_event_sink_from_environment();
  checks.expect(installed.has_value(), "installation succeeds");
  checks.expect_eq(err.take(),
                   "ignoring `=info`: invalid filter directive\n"
                   "ignoring `tolva_models=verbose`: " + level_reason + "\n" +
                       "ignoring ` `: invalid filter directive\n",
                   "standard error");
  // Later changes to the environment have no effect.
  ::setenv("TOLVA_LOG", "trace", 1);
  // These sites are created after TOLVA_LOG changed to trace, yet Debug stays off, because the
  // filter was read once, at installation.
  static EventSite loaded{Level::Info, "tolva_models", {"message", "image_size"}};
  static EventSite debug{Level::Debug, "tolva_models", {"message"}};
  static EventSite report{Level::Info, "tolva_siglip_inspect", {"message"}};
  checks.expect(loaded.enabled() && !debug.enabled() && !report.enabled(), "decisions");
  const EventField fields[] = {{"image_size", 224}};
  loaded.emit("loaded", fields);
  const std::string line = out.take();
  // 27 is the timestamp's length; the system clock's value is unknown, so only the length and the
  // tail are checked.
  checks.expect(line.size() == 27 + std::string("  INFO tolva_models: loaded image_size=224\n").size(),
                "one plain line: " + line);
  checks.expect(line.ends_with("Z  INFO tolva_models: loaded image_size=224\n"), "plain line: " + line);
  checks.finish();
}

TEST_F(InstalledEventSink, EnvironmentGivesFilterWarningsAndStyling) {
  EXPECT_EXIT(install_from_environment_with_warnings(), testing::ExitedWithCode(0), "");
}

[[noreturn]] void install_styled(const char* no_color) {
  // Unset or empty NO_COLOR both keep styling.
  ChildChecks checks;
  if (no_color == nullptr) {
    ::unsetenv("NO_COLOR");
  } else {
    ::setenv("NO_COLOR", no_color, 1);
  }
  ::setenv("TOLVA_LOG", "info", 1);
  CapturedDescriptor out(1);
  checks.expect(install_event_sink_from_environment().has_value(), "installation succeeds");
  checks.expect(installed_event_sink() != nullptr && installed_event_sink()->styled(), "styled");
  static EventSite site{Level::Info, "tolva_models", {"message"}};
  site.emit("loaded", {});
  const std::string line = out.take();
  // The level's padding sits inside its colour sequence, and the target and colon are styled
  // separately.
  checks.expect(line.starts_with("\x1b[2m") &&
                    line.ends_with("\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mtolva_models\x1b[0m\x1b[2m:\x1b[0m loaded\n"),
                "styled line");
  checks.finish();
}

TEST_F(InstalledEventSink, EmptyOrUnsetNoColorKeepsStyling) {
  for (const char* no_color : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EXIT(install_styled(no_color), testing::ExitedWithCode(0), "");
  }
}

[[noreturn]] void install_error_only(const char* variable) {
  // An unset, empty, all-comma or non-UTF-8 variable gives the ERROR-only default with no warning.
  // A non-UTF-8 value is not parsed piece by piece, so "\xff=info" warns about nothing.
  ChildChecks checks;
  if (variable == nullptr) {
    ::unsetenv("TOLVA_LOG");
  } else {
    ::setenv("TOLVA_LOG", variable, 1);
  }
  CapturedDescriptor err(2);
  checks.expect(install_event_sink_from_environment().has_value(), "installation succeeds");
  checks.expect_eq(err.take(), std::string(), "no warnings");
  static EventSite info{Level::Info, "tolva_models", {"message"}};
  static EventSite error{Level::Error, "tolva_models", {"message"}};
  checks.expect(!info.enabled() && error.enabled(), "ERROR only");
  checks.finish();
}

TEST_F(InstalledEventSink, UnsetOrNonUtf8VariableMeansErrorOnly) {
  for (const char* variable : {static_cast<const char*>(nullptr), "", ",,", "\xff=info", "info\xc0"}) {
    EXPECT_EXIT(install_error_only(variable), testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tolva
