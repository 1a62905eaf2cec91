#pragma once

#include <cstdint>
#include <string_view>

namespace tolva {

// One recorded field of an event. Every field of this program is an unsigned integer.
struct EventField {
  std::string_view name;
  std::uint64_t value;
};

}  // namespace tolva
