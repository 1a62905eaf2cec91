#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "tolva/event-log/event_filter.hpp"
#include "tolva/event-log/event_sink.hpp"
#include "tolva/event-log/event_sink_options.hpp"
#include "tolva/event-log/filter_level.hpp"
#include "tolva/event-log/level.hpp"

namespace tolva {

// The environment variable holding the log filter.
inline constexpr const char* log_filter_variable = "TOLVA_LOG";

// Builds the process-wide sink from the environment and installs it: styling is off when
// NO_COLOR is set and not empty; the filter comes from TOLVA_LOG (unset or not UTF-8 counts
// as empty), each unreadable directive giving one warning line on standard error.
// Fails when a sink is already installed.
std::expected<void, std::string> install_event_sink_from_environment();

// Installs a sink built from these parts as the process-wide destination of events. The
// sink stays until the process ends. Fails when a sink is already installed.
std::expected<void, std::string> install_event_sink(EventFilter filter, EventSinkOptions options);

// The installed sink, or null before installation.
const EventSink* installed_event_sink() noexcept;

namespace event_log_detail {
// The most verbose level that the installed sink's filter lets through; Off until a sink
// is installed, so that nothing is enabled before then.
extern std::atomic<std::uint8_t> installed_max_level;
}  // namespace event_log_detail

// The fast skip: false when no event of this level can be written.
inline bool event_level_may_pass(Level level) noexcept {
  return static_cast<std::uint8_t>(level) >=
         event_log_detail::installed_max_level.load(std::memory_order_relaxed);
}

}  // namespace tolva
