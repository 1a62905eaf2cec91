#pragma once

#include <string>
#include <string_view>

namespace tolva::cli {

// Text for a terminal line: invalid UTF-8 becomes U+FFFD, and control
// characters (C0, DEL) are written as "\x1b", so that a name or path cannot
// break a line or send escape sequences to the terminal.
std::string printable_text(std::string_view bytes);

}  // namespace tolva::cli
