#include "tolva/platform/process_startup.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace tolva {
namespace {

// Larger than any heap these commands build.
constexpr int kNeverTrimmed = 1 << 30;

}  // namespace

void prepare_process() {
  // Freed memory stays with the process until it exits, a few milliseconds
  // later: giving the top of the heap back costs a system call and a TLB
  // flush each time, and taking it again a fault per page.
  ::mallopt(M_TRIM_THRESHOLD, kNeverTrimmed);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, the lower ones being open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) std::abort();
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolva
