#pragma once

#include <cstdint>

namespace tolva {

// Severity of an event, from most to least verbose.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

}  // namespace tolva
