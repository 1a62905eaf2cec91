#include "cancellable_call.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace py = pybind11;

namespace tolva::python {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSignalInterval = std::chrono::milliseconds(50);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The worker thread and what it hands back. Leaving the scope on any path
// stops the work and joins the thread, without holding the GIL meanwhile.
class Worker {
 public:
  Worker(const std::function<void()>& work, ScanControl& control) : control_(control) {
    thread_ = std::thread([this, &work] {
      try {
        work();
      } catch (...) {
        error_ = std::current_exception();
      }
      const std::lock_guard lock(mutex_);
      finished_ = true;
      changed_.notify_all();
    });
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  ~Worker() {
    if (!thread_.joinable()) return;
    control_.cancel.store(true);
    const py::gil_scoped_release release;
    thread_.join();
  }

  // True when the work has finished; false after `interval` without the GIL.
  bool wait_for(Clock::duration interval) {
    const py::gil_scoped_release release;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, interval, [this] { return finished_; });
  }

  // Joins the finished thread and raises what the work threw.
  void finish() {
    thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  ScanControl& control_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace

void call_cancellable(const std::function<void()>& work, ScanControl& control, const py::object& progress) {
  const bool reports = !progress.is_none();
  const Clock::time_point start = Clock::now();
  Clock::time_point last_report = start;
  std::uint64_t last_done = 0;
  bool reported = false;
  {
    Worker worker(work, control);
    while (!worker.wait_for(kSignalInterval)) {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      const Clock::time_point now = Clock::now();
      if (reports && control.scanning.load(std::memory_order_acquire) && now - last_report >= kProgressInterval) {
        last_done = control.done.load(std::memory_order_relaxed);
        progress(last_done, control.total.load(std::memory_order_relaxed));
        last_report = now;
        reported = true;
      }
    }
    worker.finish();
  }
  // The end of a scan, unless the last report already said it.
  if (reports && control.scanning.load()) {
    const std::uint64_t total = control.total.load();
    if (!reported || last_done != total) progress(total, total);
  }
}

}  // namespace tolva::python
