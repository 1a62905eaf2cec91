#include "standard_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace tolva::cli {

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

bool write_standard_output(std::string_view text) {
  const int error = write_all(STDOUT_FILENO, text);
  if (error == 0) return true;
  if (error != EPIPE) {
    write_all(STDERR_FILENO, fmt::format("tolva: cannot write to standard output: {}\n", std::strerror(error)));
  }
  return false;
}

void refuse_writes_to_closed_output() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  // The lowest free descriptor: 0 when standard input is closed as well, and
  // that one then serves as standard input, which only reads.
  int opened = ::open("/dev/null", O_RDONLY);
  if (opened == STDIN_FILENO) opened = ::open("/dev/null", O_RDONLY);
  if (opened != STDOUT_FILENO) std::abort();
}

}  // namespace tolva::cli
