#pragma once

#include <string_view>

namespace tolva::cli {

// Writes all of `text` to the descriptor, retrying short and interrupted
// writes. 0, or the errno of the write that failed (EPIPE for a reader that
// went away: the process ignores SIGPIPE).
int write_all(int fd, std::string_view text);

}  // namespace tolva::cli
