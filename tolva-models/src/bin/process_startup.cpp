#include "process_startup.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

// The executable's own bounds, set by the linker.
extern "C" const char __executable_start[];
extern "C" const char etext[];

namespace tolva {
namespace {

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14
#endif

// A run of these commands lasts a couple of milliseconds, and on a virtual
// machine each code page it touches for the first time costs a fault of
// several microseconds. One call maps every code page (they are in the page
// cache after the first run) instead of a fault each. This helps both
// commands, which share this start-up. Older kernels refuse the advice, and
// nothing is lost then.
void map_code_pages() {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(__executable_start) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(etext);
  [[maybe_unused]] const int ignored =
      ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ);
}

// Larger than any heap these commands build.
constexpr int kNeverTrimmed = 1 << 30;

}  // namespace

void prepare_process() {
  map_code_pages();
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
