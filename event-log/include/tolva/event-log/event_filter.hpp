#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/event-log/event_directive.hpp"
#include "tolva/event-log/filter_level.hpp"
#include "tolva/event-log/level.hpp"

namespace tolva {

// Decides which events are written, from the comma-separated directives of the log-filter
// variable. Immutable once built.
class EventFilter {
 public:
  // The filter of an empty variable: ERROR for every target.
  EventFilter();

  // Reads the variable's text. Each piece that cannot be read adds one warning line
  // (without newline) to warnings, in the order of the pieces, and is dropped.
  static EventFilter parse(std::string_view text, std::vector<std::string>& warnings);

  // Builds the filter from the accepted directives in the order they were given; later
  // directives replace earlier ones with the same target and field names. With no
  // directive at all the filter is ERROR for every target.
  static EventFilter from_directives(std::vector<EventDirective> directives);

  // Whether an event with this level, target and field names (the message field, named
  // "message", included) is written.
  bool enabled(Level level, std::string_view target,
               std::span<const std::string_view> field_names) const noexcept;

  // The most verbose level that any directive lets through; events more verbose than it
  // can be skipped without asking enabled().
  FilterLevel max_level() const noexcept { return max_level_; }

  // The plain directives in the order they are consulted, most specific first.
  std::span<const EventDirective> plain_directives() const noexcept { return plain_; }

 private:
  EventFilter(std::vector<EventDirective> plain, FilterLevel max_level);

  std::vector<EventDirective> plain_;
  FilterLevel max_level_ = FilterLevel::Error;
};

}  // namespace tolva
