#include "tolva/platform/bus_error_guard.hpp"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "tolva/platform/file_shrink_watch.hpp"
#include "tolva/platform/mapped_file_read.hpp"
#include "tolva/platform/page_size.hpp"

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
std::size_t guards = 0;  // guards and watches alive: the handler is installed while there are some
struct sigaction previous_action {};
std::uintptr_t page_size = 4096;  // set with the handler: sysconf is not for a handler to call

// The mappings watched (FileShrinkWatch), in slots that the handler reads
// without a lock: a slot is taken while its `begin` is not 0.
struct WatchedRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> shrank{false};
};
constexpr std::size_t kWatchSlots = 4096;
WatchedRange watched[kWatchSlots];

// Maps zeros over a watched mapping from the page of `address` to its end,
// which its file no longer reaches, and marks it; false when no watched
// mapping holds `address` (or the zeros cannot be mapped).
bool zero_fill_watched(std::uintptr_t address) {
  for (WatchedRange& range : watched) {
    const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= range.end.load(std::memory_order_relaxed)) continue;
    const std::uintptr_t from = address & ~(page_size - 1);
    const std::uintptr_t to = (range.end.load(std::memory_order_relaxed) + page_size - 1) & ~(page_size - 1);
    if (::mmap(reinterpret_cast<void*>(from), to - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0) == MAP_FAILED) {
      return false;
    }
    range.shrank.store(true, std::memory_order_relaxed);
    return true;
  }
  return false;
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  RecoveryPoint* point = current_point;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (point != nullptr && address >= point->begin && address < point->end) {
    current_point = nullptr;
    siglongjmp(point->jump, 1);
  }
  // A watched mapping: the faulting read runs again, over zeros.
  if (zero_fill_watched(address)) return;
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

// With guards_mutex held: one more guard or watch, the handler installed by the first.
void add_guard() {
  if (guards++ > 0) return;
  page_size = system_page_size();
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  // SA_NODEFER leaves SIGBUS unblocked after the jump, without saving the
  // signal mask at every read.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous_action);
}

// With guards_mutex held: one fewer, the previous action back after the last.
void remove_guard() {
  if (--guards > 0) return;
  ::sigaction(SIGBUS, &previous_action, nullptr);
}

}  // namespace

BusErrorGuard::BusErrorGuard() {
  const std::lock_guard lock(guards_mutex);
  add_guard();
}

BusErrorGuard::~BusErrorGuard() {
  const std::lock_guard lock(guards_mutex);
  remove_guard();
}

FileShrinkWatch::FileShrinkWatch(std::span<const std::uint8_t> mapping) {
  if (mapping.empty()) return;
  const std::lock_guard lock(guards_mutex);
  for (std::size_t slot = 0; slot < kWatchSlots; ++slot) {
    WatchedRange& range = watched[slot];
    if (range.begin.load(std::memory_order_relaxed) != 0) continue;
    add_guard();
    range.shrank.store(false, std::memory_order_relaxed);
    range.end.store(reinterpret_cast<std::uintptr_t>(mapping.data()) + mapping.size(), std::memory_order_relaxed);
    range.begin.store(reinterpret_cast<std::uintptr_t>(mapping.data()), std::memory_order_release);
    slot_ = static_cast<int>(slot);
    return;
  }
}

FileShrinkWatch& FileShrinkWatch::operator=(FileShrinkWatch&& other) noexcept {
  if (this != &other) {
    end_watch();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

FileShrinkWatch::~FileShrinkWatch() { end_watch(); }

void FileShrinkWatch::end_watch() noexcept {
  if (slot_ < 0) return;
  const std::lock_guard lock(guards_mutex);
  WatchedRange& range = watched[slot_];
  range.begin.store(0, std::memory_order_release);
  range.end.store(0, std::memory_order_relaxed);
  slot_ = -1;
  remove_guard();
}

bool FileShrinkWatch::shrank() const {
  return slot_ >= 0 && watched[slot_].shrank.load(std::memory_order_relaxed);
}

namespace bus_error_detail {

bool run_recovering(const std::uint8_t* begin, std::size_t size, void (*read)(void*), void* context) {
  // The kernel may report the fault anywhere in the page it could not map.
  const std::uintptr_t page = system_page_size();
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
