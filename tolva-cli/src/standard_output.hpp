#pragma once

#include <string_view>

namespace tolva::cli {

// Writes all of `text` to the descriptor, retrying short and interrupted
// writes. 0, or the errno of the write that failed (EPIPE for a reader that
// went away: the process ignores SIGPIPE).
int write_all(int fd, std::string_view text);

// Writes all of `text` to standard output; when that fails, says so on
// standard error (a reader that went away needs no message) and returns false.
// Output that could not be written is never a success.
[[nodiscard]] bool write_standard_output(std::string_view text);

// To be called first thing, before the process start-up opens closed standard
// descriptors on /dev/null: a standard output closed at start is opened
// read-only there instead, so that every write to it fails (EBADF) and the
// output is reported lost rather than dropped with success.
void refuse_writes_to_closed_output();

}  // namespace tolva::cli
