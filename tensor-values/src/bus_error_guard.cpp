#include "bus_error_guard.hpp"

#include "tolva/tensor-values/mapped_file_read.hpp"

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace tolva {
namespace {

// The read this thread is in, if any; read by the handler on the same thread.
struct RecoveryPoint {
  sigjmp_buf jump;
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
};
thread_local RecoveryPoint* volatile current_point = nullptr;

std::mutex guards_mutex;
std::size_t guards = 0;
struct sigaction previous_action {};

void on_bus_error(int signal, siginfo_t* info, void* context) {
  RecoveryPoint* point = current_point;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (point != nullptr && address >= point->begin && address < point->end) {
    current_point = nullptr;
    siglongjmp(point->jump, 1);
  }
  // Not a guarded read: what would have happened without the guard.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0 && previous_action.sa_sigaction != nullptr) {
    previous_action.sa_sigaction(signal, info, context);
    return;
  }
  if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN &&
      previous_action.sa_handler != nullptr) {
    previous_action.sa_handler(signal);
    return;
  }
  // The default action: on return the access faults again and ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGBUS, &fallback, nullptr);
}

}  // namespace

BusErrorGuard::BusErrorGuard() {
  const std::lock_guard lock(guards_mutex);
  if (guards++ > 0) return;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  // SA_NODEFER leaves SIGBUS unblocked after the jump, without saving the
  // signal mask at every read.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous_action);
}

BusErrorGuard::~BusErrorGuard() {
  const std::lock_guard lock(guards_mutex);
  if (--guards > 0) return;
  ::sigaction(SIGBUS, &previous_action, nullptr);
}

namespace bus_error_detail {

bool run_recovering(const std::uint8_t* begin, std::size_t size, void (*read)(void*), void* context) {
  // The kernel may report the fault anywhere in the page it could not map.
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  RecoveryPoint point;
  point.begin = reinterpret_cast<std::uintptr_t>(begin) & ~(page - 1);
  point.end = (reinterpret_cast<std::uintptr_t>(begin) + size + page - 1) & ~(page - 1);
  if (sigsetjmp(point.jump, 0) != 0) return false;
  current_point = &point;
  read(context);
  current_point = nullptr;
  return true;
}

}  // namespace bus_error_detail

namespace mapped_file_read_detail {

bool run(std::span<const std::uint8_t> mapped, void (*read)(void*), void* context) {
  const BusErrorGuard bus_errors;
  return bus_error_detail::run_recovering(mapped.data(), mapped.size(), read, context);
}

}  // namespace mapped_file_read_detail
}  // namespace tolva
