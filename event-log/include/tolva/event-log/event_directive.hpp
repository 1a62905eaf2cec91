#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/event-log/filter_level.hpp"

namespace tolva {

// One element of the log filter: [target][ '[' span { field[=value], ... } ']' ][=level].
struct EventDirective {
  // A field entry of the selector; a value restricts the directive to spans recording it.
  struct FieldMatch {
    std::string name;
    std::optional<std::string> value;

    friend bool operator==(const FieldMatch&, const FieldMatch&) = default;
  };

  std::optional<std::string> target;  // matches event targets that start with it
  std::optional<std::string> span;    // never empty when present
  std::vector<FieldMatch> fields;
  FilterLevel level = FilterLevel::Trace;

  // Reads one directive, already trimmed of surrounding white space. On failure the
  // error is the reason of the warning line ("invalid filter directive", ...).
  static std::expected<EventDirective, std::string> parse(std::string_view text);

  // Only plain directives (no span name, no field values) decide about events outside
  // spans, and this program opens no spans.
  bool is_plain() const noexcept;

  friend bool operator==(const EventDirective&, const EventDirective&) = default;
};

}  // namespace tolva
