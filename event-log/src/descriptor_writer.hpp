#pragma once

// Whole-buffer writes to a file descriptor. Internal to the event log.

#include <string>
#include <string_view>

namespace tolva::event_log_detail {

// The result of a write that stopped because the descriptor took no bytes at all.
inline constexpr int wrote_nothing = -1;

// Writes all of data, continuing after partial writes and interruptions. Returns 0, the
// error number of the failed write, or wrote_nothing.
int write_all(int fd, std::string_view data) noexcept;

// "Broken pipe (os error 32)" for a result of write_all.
std::string describe_write_error(int error);

}  // namespace tolva::event_log_detail
