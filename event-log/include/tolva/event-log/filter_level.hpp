#pragma once

#include <cstdint>

#include "tolva/event-log/level.hpp"

namespace tolva {

// The most verbose level that a filter lets through. A filter level
// passes events of its own level and of every less verbose one; Off passes nothing.
// The numbering lines up with Level so that the test is one comparison.
enum class FilterLevel : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

constexpr bool lets_through(FilterLevel filter, Level level) noexcept {
  return static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(filter);
}

// The more verbose of two filter levels.
constexpr FilterLevel most_verbose(FilterLevel a, FilterLevel b) noexcept {
  return static_cast<std::uint8_t>(a) <= static_cast<std::uint8_t>(b) ? a : b;
}

}  // namespace tolva
