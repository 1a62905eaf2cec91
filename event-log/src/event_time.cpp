/*
 * Converts a timespec to seconds and microseconds, truncating nanoseconds and rejecting counts
 * outside 0 to 999,999,999.
 */
#include "tolva/event-log/event_time.hpp"

namespace tolva {

std::optional<EventTime> EventTime::from_timespec(const timespec& time) noexcept {
  if (time.tv_nsec < 0 || time.tv_nsec >= 1'000'000'000) return std::nullopt;
  return EventTime{static_cast<std::int64_t>(time.tv_sec), static_cast<std::uint32_t>(time.tv_nsec / 1000)};
}

}  // namespace tolva
