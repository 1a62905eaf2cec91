#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tolva/event-log/event_field.hpp"
#include "tolva/event-log/event_time.hpp"
#include "tolva/event-log/level.hpp"

namespace tolva {

// Appends one event's line, newline included, to out:
//   timestamp, level label, "target:", the message, then each field as name=value.
// time is the moment of the event, or nothing when the clock could not be read
// ("<unknown time>" is written instead). styled wraps the pieces in ANSI codes.
// A field named "message" is written as its bare value.
void append_event_line(std::string& out, std::optional<EventTime> time, bool styled, Level level,
                       std::string_view target, std::string_view message,
                       std::span<const EventField> fields);

}  // namespace tolva
