/*
 * Writes a whole buffer to a file descriptor and turns a failed write's result into text naming
 * the error and its number.
 */
#include "descriptor_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolva::event_log_detail {
namespace {

// strerror_r comes in two forms; take the text from either.
[[maybe_unused]] const char* error_text(int result, const char* buffer) noexcept {
  // The integer form of strerror_r returns 0 and fills buffer, while the pointer form returns the
  // text itself; the return type of the call picks the overload.
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* error_text(const char* result, const char*) noexcept { return result; }

}  // namespace

int write_all(int fd, std::string_view data) noexcept {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes no bytes would otherwise repeat forever, so it ends the loop with its own
    // code.
    if (written == 0) return wrote_nothing;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

std::string describe_write_error(int error) {
  if (error == wrote_nothing) return "the output accepted no bytes";
  char buffer[256] = {};
  const char* text = error_text(strerror_r(error, buffer, sizeof buffer), buffer);
  std::string description = text != nullptr ? text : "Unknown error";
  description += " (os error " + std::to_string(error) + ")";
  return description;
}

}  // namespace tolva::event_log_detail
