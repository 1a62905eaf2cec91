#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace tolva {

// A point in time as written on an event line: whole seconds since 1970-01-01T00:00:00Z
// (negative before it) and the microseconds into that second.
struct EventTime {
  std::int64_t seconds = 0;
  std::uint32_t microseconds = 0;  // 0 to 999999

  // Truncates the nanoseconds; nothing when tv_nsec is outside 0 to 999999999.
  static std::optional<EventTime> from_timespec(const timespec& time) noexcept;

  friend bool operator==(const EventTime&, const EventTime&) = default;
};

}  // namespace tolva
