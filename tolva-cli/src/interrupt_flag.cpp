#include "interrupt_flag.hpp"

#include <signal.h>

namespace tolva::cli {
namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

void on_interrupt(int) {
  interrupted.store(true);
  // The next Ctrl-C is not caught: a user who presses it again gets the process ended.
  struct sigaction restore {};
  restore.sa_handler = SIG_DFL;
  ::sigaction(SIGINT, &restore, nullptr);
}

}  // namespace

const std::atomic<bool>& catch_interrupts() {
  // A SIGINT ignored from the start (a background job of a shell script, `trap '' INT`)
  // is meant for the foreground job: it stays ignored.
  struct sigaction inherited {};
  if (::sigaction(SIGINT, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) return interrupted;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  return interrupted;
}

}  // namespace tolva::cli
