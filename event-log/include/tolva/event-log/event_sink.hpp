#pragma once

#include <mutex>
#include <span>
#include <string_view>

#include "tolva/event-log/event_field.hpp"
#include "tolva/event-log/event_filter.hpp"
#include "tolva/event-log/event_sink_options.hpp"
#include "tolva/event-log/level.hpp"

namespace tolva {

// Writes events as text lines, one write per line. Failures to write lose the event and
// are reported on the error descriptor; they never stop the program. Safe to use from
// several threads: lines never interleave.
class EventSink {
 public:
  EventSink(EventFilter filter, EventSinkOptions options);

  EventSink(const EventSink&) = delete;
  EventSink& operator=(const EventSink&) = delete;

  const EventFilter& filter() const noexcept { return filter_; }
  bool styled() const noexcept { return options_.styled; }

  // Whether an event with this level, target and field names ("message" first) is written.
  bool enabled(Level level, std::string_view target, std::span<const std::string_view> field_names) const noexcept;

  // Writes the event's line if the filter lets it through.
  void emit(Level level, std::string_view target, std::string_view message,
            std::span<const EventField> fields) const noexcept;

  // Writes the event's line without asking the filter; for callers that already know.
  void write(Level level, std::string_view target, std::string_view message,
             std::span<const EventField> fields) const noexcept;

 private:
  EventFilter filter_;
  EventSinkOptions options_;
  mutable std::mutex write_mutex_;  // one line at a time on the output descriptor
};

}  // namespace tolva
