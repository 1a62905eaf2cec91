#include "tolva/tensor-values/value_scanner.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <thread>

#include "element_summaries.hpp"
#include "progress_pace.hpp"
#include "scan_plan.hpp"
#include "tolva/platform/bus_error_guard.hpp"
#include "tolva/platform/memory_advice.hpp"
#include "tolva/tensor-values/usable_cpus.hpp"

namespace tolva {
namespace {

// Maps a chunk's pages in one call before it is read: cheaper than a fault
// every few pages, and it lets the prefetches of the loops reach pages not
// touched yet. A chunk of a few pages takes its few faults instead: a header
// of a million scalars would otherwise make a million calls for the same pages.
constexpr std::size_t kMappedAheadBytes = std::size_t{1} << 16;

void map_ahead(const std::uint8_t* data, std::size_t size) {
  if (size >= kMappedAheadBytes) populate_file_pages(data, size);
}

// Lets the pages of a chunk of a file mapping go once it is read: they stay
// in the page cache, but leave the process's resident memory, which would
// otherwise grow to the size of the files. Only the pages wholly inside the
// chunk: a neighbour's thread may still be reading the others (and would
// fault them back in from the file, unchanged).
void release_read_pages(const std::uint8_t* data, std::size_t size) {
  if (size >= kMappedAheadBytes) release_file_pages(data, size);
}

unsigned thread_count(const ValueScanOptions& options, std::uint64_t items) {
  const unsigned threads = options.threads != 0 ? options.threads : usable_cpus();
  return static_cast<unsigned>(std::clamp<std::uint64_t>(items, 1, threads));
}

}  // namespace

std::expected<std::vector<FileValueScan>, ValueScanCancelled> scan_values(
    std::span<const TensorIndex* const> files, const ValueScanOptions& options) {
  std::vector<FileValueScan> results;
  const ScanPlan plan(files, options.chunk_bytes, results);
  for (const TensorIndex* index : files) {
    if (index == nullptr) continue;
    const std::span<const std::uint8_t> data = index->data_section();
    advise_sequential_reading(data.data(), data.size());
  }

  const auto cancelled = [&] { return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed); };
  std::vector<ValueSummary> slots(plan.slot_count());
  std::atomic<std::uint64_t> next_item{0};
  std::atomic<std::uint64_t> done_bytes{0};
  std::atomic<bool> stopped{false};
  // Per file: it shrank under its mapping, so its other chunks are not read.
  const std::unique_ptr<std::atomic<bool>[]> changed(new std::atomic<bool>[files.size()]{});
  const BusErrorGuard bus_errors;

  const auto work = [&](bool reports_progress) {
    ProgressPace pace;
    while (!stopped.load(std::memory_order_relaxed)) {
      if (cancelled()) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      const std::uint64_t number = next_item.fetch_add(1, std::memory_order_relaxed);
      if (number >= plan.item_count()) return;
      const ScanItem item = plan.item(number);
      const ScanTarget& target = *item.target;
      FileValueScan& result = results[target.file];
      const std::uint8_t* chunk = target.run() ? target.data : target.data + item.begin * target.element_bytes;
      const std::size_t chunk_bytes = target.run() ? target.span_bytes : item.count * target.element_bytes;
      if (!changed[target.file].load(std::memory_order_relaxed)) {
        ValueSummary summary;
        // A fault can only come from reading the file's bytes, never inside
        // set() (which may lock): what was set before it is forgotten.
        const bool read = read_recovering(chunk, chunk_bytes, [&] {
          map_ahead(chunk, chunk_bytes);
          if (target.run()) {
            plan.for_each_in_run(target, [&](const WholeTensor& tensor) {
              result.tensors.set(tensor.entry,
                                 tensor_statistics(summarize_elements(tensor.type, tensor.data, tensor.elements)));
            });
          } else {
            summary = summarize_elements(target.type, chunk, item.count);
          }
        });
        if (options.release_read_pages) release_read_pages(chunk, chunk_bytes);
        if (!read) {
          changed[target.file].store(true, std::memory_order_relaxed);
        } else if (!target.run()) {
          slots[target.first_slot + item.chunk] = summary;
        }
      }
      const std::uint64_t item_bytes = target.run() ? target.bytes : item.count * target.element_bytes;
      const std::uint64_t done = done_bytes.fetch_add(item_bytes, std::memory_order_relaxed) + item_bytes;
      if (reports_progress && options.progress && pace.due()) options.progress(done, plan.total_bytes());
    }
  };

  {
    // The calling thread scans too, and is the one that reports progress.
    // Joined when the scope ends, however it ends (std::jthread is not in
    // every standard library this builds with).
    struct JoinedThreads {
      std::vector<std::thread> threads;
      ~JoinedThreads() {
        for (std::thread& thread : threads) thread.join();
      }
    } joined;
    std::vector<std::thread>& helpers = joined.threads;
    const unsigned threads = thread_count(options, plan.item_count());
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back(work, false);
      } catch (const std::system_error&) {
        break;  // fewer threads than asked for still finish the scan
      }
    }
    try {
      work(true);
    } catch (...) {
      // A progress callback that throws ends the scan; the helpers stop at
      // their next chunk and are joined before the exception leaves.
      stopped.store(true);
      throw;
    }
  }
  if (stopped.load() || cancelled()) return std::unexpected(ValueScanCancelled{});

  // Chunks merge in their order within the tensor, so the figures do not
  // depend on which thread read which chunk.
  for (const ScanTarget& target : plan.targets()) {
    if (target.chunks < 2 || changed[target.file].load()) continue;
    ValueSummary summary = slots[target.first_slot];
    for (std::uint64_t chunk = 1; chunk < target.chunks; ++chunk) summary.merge(slots[target.first_slot + chunk]);
    results[target.file].tensors.set(target.entry, tensor_statistics(summary));
  }
  for (std::size_t file = 0; file < files.size(); ++file) {
    if (changed[file].load()) {
      forget_values(results[file]);
      results[file].changed_while_read = true;
    }
  }
  if (options.progress) options.progress(plan.total_bytes(), plan.total_bytes());
  return results;
}

}  // namespace tolva
