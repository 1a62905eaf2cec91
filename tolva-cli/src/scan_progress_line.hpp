#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tolva::cli {

// One line on standard error that follows value scans while they run:
// "scanning values  1.2 GiB of 3.4 GiB (35%)  812.3 MiB/s  3 s left".
// It appears only when standard error is a terminal and the scans have run
// for half a second, is redrawn at most ten times a second, and is erased
// before anything else is written and when it goes away. Several scans
// (directories checked in parallel) share it, each through its own slot.
class ScanProgressLine {
 public:
  // `enabled` false (JSON output, standard error not a terminal): the line never shows.
  ScanProgressLine(bool enabled, std::size_t slots);
  ScanProgressLine(const ScanProgressLine&) = delete;
  ScanProgressLine& operator=(const ScanProgressLine&) = delete;
  ~ScanProgressLine() { erase(); }

  // Whether standard error is a terminal that can redraw a line: the line is
  // for a person watching, and a dumb terminal would show its escape sequences.
  static bool standard_error_is_terminal();

  // The progress callback of the scan in `slot`.
  std::function<void(std::uint64_t done, std::uint64_t total)> reporter(std::size_t slot);

  // Takes the line off the screen (it comes back at the next report).
  void erase();

  // Whether a write of the line failed: it is then never drawn again, and the
  // command does not end with success, its output having been lost.
  bool write_failed() const;

 private:
  void update(std::size_t slot, std::uint64_t done, std::uint64_t total);

  struct Slot {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  const bool enabled_;
  const std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  std::chrono::steady_clock::time_point last_drawn_{};
  bool shown_ = false;
  bool write_failed_ = false;
};

// The text of the line: bytes done of total, the share done, the rate since
// the start and the time left at that rate.
std::string scan_progress_text(std::uint64_t done, std::uint64_t total, std::chrono::duration<double> elapsed);

}  // namespace tolva::cli
