#pragma once

#include <ctime>
#include <functional>
#include <optional>

namespace tolva {

// Reads the current time; nothing when the clock cannot be read.
using EventClock = std::function<std::optional<timespec>()>;

// The system clock (UTC, real time).
std::optional<timespec> system_event_clock() noexcept;

// The fixed settings of an event sink. Tests replace the clock and the descriptors.
struct EventSinkOptions {
  bool styled = true;                      // ANSI styling of the line pieces
  EventClock clock = system_event_clock;
  int output_fd = 1;                       // where event lines go
  int error_fd = 2;                        // where write failures are reported
};

}  // namespace tolva
