#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace tolva {

// While one exists, a SIGBUS raised by a read that `read_recovering` guards
// (a mapped file that shrank under it) ends that read instead of the process.
// The handler is installed by the first guard and the previous one restored
// by the last, so that concurrent scans share it and nothing stays behind.
// A SIGBUS anywhere else takes the previous action, as without a guard.
class BusErrorGuard {
 public:
  BusErrorGuard();
  ~BusErrorGuard();
  BusErrorGuard(const BusErrorGuard&) = delete;
  BusErrorGuard& operator=(const BusErrorGuard&) = delete;
};

namespace bus_error_detail {
// Runs read(context); false when it faulted on [begin, begin + size).
bool run_recovering(const std::uint8_t* begin, std::size_t size, void (*read)(void*), void* context);
}  // namespace bus_error_detail

// Calls read() on this thread, which reads the mapped bytes [begin, begin +
// size); false when those bytes faulted (the file shrank) and the read was
// abandoned part way. `read` must own nothing that needs a destructor to run
// when abandoned: what it writes is then incomplete and to be thrown away.
template <class Read>
bool read_recovering(const std::uint8_t* begin, std::size_t size, Read&& read) {
  return bus_error_detail::run_recovering(
      begin, size, [](void* context) { (*static_cast<std::remove_reference_t<Read>*>(context))(); },
      const_cast<void*>(static_cast<const void*>(&read)));
}

}  // namespace tolva
