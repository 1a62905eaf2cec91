#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/tensor-values/statistics_table.hpp"
#include "tolva/tensor-values/tensor_statistics.hpp"

namespace tolva {

struct ValueScanOptions {
  unsigned threads = 0;                    // 0: one per CPU the process may run on
  std::uint64_t chunk_bytes = 4u << 20;    // large tensors are split into chunks of about this size
  // Called now and then from one thread with the bytes scanned so far and the total.
  // From the calling thread: once after the first chunk, then at most every
  // 100 ms, and once at the end with done == total (not when cancelled). An
  // exception it throws ends the scan and leaves scan_values.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
  const std::atomic<bool>* cancel = nullptr;  // set from anywhere (a signal handler) to stop at once
  // The indexes view mappings of files (not memory of the process's own,
  // whose contents this would discard): the pages of each chunk of 64 KiB or
  // more are let go once it is read. They stay in the page cache, but the
  // process's resident memory no longer grows to the size of the files.
  bool release_read_pages = false;
};

// One file's results: statistics parallel to index.entries().
struct FileValueScan {
  StatisticsTable tensors;
  std::uint64_t scanned_bytes = 0;
  std::uint64_t skipped_tensors = 0;  // element types not scanned
  // The file shrank under its mapping while it was read (SIGBUS): its reading
  // stopped, none of its tensors counts as scanned and scanned_bytes is 0.
  bool changed_while_read = false;
  // Its bytes stopped before its end (a stream broke off): none of its
  // tensors counts as scanned and scanned_bytes is 0.
  bool cut_short = false;
};

struct ValueScanCancelled {};

// Scans the data of every tensor of every index (each over its own mapped
// file) on all threads; the results come back in the order of `files`.
// Chunks hold whole elements and merge in their order, so the figures do not
// depend on the number of threads (only mean and std on the chunk size, in
// their last bits). The scan's own memory stays under about 30 MiB whatever
// the size of the files. Cancelled (cancel set before the scan ends): no
// results at all. A null index gives an empty result. A file truncated while
// it is read does not end the process: its result says so and the other
// files are scanned (a SIGBUS handler is installed for the scan's duration).
// Never more threads than items of work or than `threads`; a thread that
// cannot be created leaves the work to the others and the calling thread.
std::expected<std::vector<FileValueScan>, ValueScanCancelled> scan_values(
    std::span<const TensorIndex* const> files, const ValueScanOptions& options = {});

}  // namespace tolva
