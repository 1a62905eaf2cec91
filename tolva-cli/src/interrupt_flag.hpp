#pragma once

#include <atomic>

namespace tolva::cli {

// The exit status of a command that Ctrl-C stopped: 128 + SIGINT, as shells report it.
inline constexpr int kInterruptedStatus = 130;

// From the first call on, SIGINT (Ctrl-C) sets the returned flag instead of
// ending the process, so that a scan stops at once and cleanly; a second
// SIGINT ends the process the usual way. A SIGINT that the process was
// started with ignored stays ignored.
const std::atomic<bool>& catch_interrupts();

}  // namespace tolva::cli
