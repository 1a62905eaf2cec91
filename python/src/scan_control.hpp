#pragma once

#include <atomic>
#include <cstdint>

namespace tolva::python {

// Shared between a native call working without the GIL and the Python thread
// that waits for it: the progress of a value scan, and the flag that stops it.
struct ScanControl {
  std::atomic<bool> cancel{false};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> scanning{false};  // a value scan has reported progress
};

}  // namespace tolva::python
