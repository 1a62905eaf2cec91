#pragma once

#include <string_view>

namespace tolva {

// A name that can only be a file of the model directory itself: not empty,
// not "." or "..", no "/" and no NUL.
inline bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace tolva
