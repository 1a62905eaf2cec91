#pragma once

#include <functional>

#include <pybind11/pybind11.h>

#include "scan_control.hpp"

namespace tolva::python {

// Runs `work` on a native thread of its own while the calling Python thread
// waits without the GIL. Every 50 ms the waiting thread takes the GIL back to
// run signal handlers (Ctrl-C) and, at most ten times a second, to call
// `progress(done, total)` with what `control` says of a value scan, and once
// more at its end. A Python exception from either sets `control.cancel`, waits
// for `work` to stop and is raised; an exception `work` throws is raised here.
void call_cancellable(const std::function<void()>& work, ScanControl& control, const pybind11::object& progress);

}  // namespace tolva::python
