/*
 * Filters events and writes each one as a single formatted line to the output descriptor. emit
 * applies the cheap level test, then the filter with the event's field names, and only then calls
 * write. write formats into a per-thread buffer without a lock and holds write_mutex_ only for the
 * descriptor write, so lines from different threads do not interleave.
 */
#include "tolva/event-log/event_sink.hpp"

#include <array>
#include <utility>
#include <vector>

#include "descriptor_writer.hpp"
#include "tolva/event-log/event_line.hpp"
#include "tolva/event-log/event_time.hpp"

namespace tolva {
namespace {

// Reused for every line this thread writes.
std::string& line_buffer() {
  // Each thread has its own buffer, so formatting needs no lock; write clears it before each use.
  thread_local std::string buffer;
  return buffer;
}

}  // namespace

std::optional<timespec> system_event_clock() noexcept {
  timespec now{};
  // A failing clock gives nothing, and write then writes the line with an unknown time.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return std::nullopt;
  return now;
}

EventSink::EventSink(EventFilter filter, EventSinkOptions options)
    : filter_(std::move(filter)), options_(std::move(options)) {}

bool EventSink::enabled(Level level, std::string_view target,
                        std::span<const std::string_view> field_names) const noexcept {
  // The level test runs first so the filter's fuller check is skipped for levels no directive
  // allows.
  return lets_through(filter_.max_level(), level) && filter_.enabled(level, target, field_names);
}

void EventSink::emit(Level level, std::string_view target, std::string_view message,
                     std::span<const EventField> fields) const noexcept {
  if (!lets_through(filter_.max_level(), level)) return;
  // The event's field names: the message first, then the recorded fields.
  std::array<std::string_view, 16> inline_names;
  std::vector<std::string_view> more_names;
  std::span<std::string_view> names;
  // Names need one slot more than fields, for "message": 15 fields take 16 names and fit inline,
  // while 16 fields need 17 and go to the heap vector.
  if (fields.size() < inline_names.size()) {
    names = std::span(inline_names).first(fields.size() + 1);
  } else {
    more_names.resize(fields.size() + 1);
    names = more_names;
  }
  names[0] = "message";
  for (std::size_t i = 0; i < fields.size(); ++i) names[i + 1] = fields[i].name;
  if (filter_.enabled(level, target, names)) write(level, target, message, fields);
}

void EventSink::write(Level level, std::string_view target, std::string_view message,
                      std::span<const EventField> fields) const noexcept {
  std::optional<EventTime> time;
  // An empty clock, a failing clock, or nanoseconds out of range all leave time empty.
  if (options_.clock) {
    if (const auto now = options_.clock()) time = EventTime::from_timespec(*now);
  }
  std::string& line = line_buffer();
  line.clear();
  append_event_line(line, time, options_.styled, level, target, message, fields);

  const std::lock_guard lock(write_mutex_);
  // A nonzero result is an error code; the event is dropped, and the result of writing the
  // diagnostic is ignored.
  const int error = event_log_detail::write_all(options_.output_fd, line);
  if (error != 0) {
    // The event is lost; say why, and carry on.
    const std::string diagnostic = "[event-log] unable to write an event to standard output: " +
                                   event_log_detail::describe_write_error(error) + "\n\n";
    (void)event_log_detail::write_all(options_.error_fd, diagnostic);
  }
}

}  // namespace tolva
