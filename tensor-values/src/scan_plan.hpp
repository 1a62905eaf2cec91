#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tolva/tensor-file/tensor_index.hpp"
#include "element_summaries.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva {

// A tensor to be read whole, in one go.
struct WholeTensor {
  const std::uint8_t* data = nullptr;
  std::uint64_t elements = 0;
  std::uint32_t entry = 0;  // its position in its file's entries
  ElementType type = ElementType::F32;
  std::uint32_t element_bytes = 1;
};

// What the scan reads: a tensor cut into chunks of whole elements, or a run
// of consecutive tensors of one file each small enough to be read whole,
// read together as one item (a header of a million scalars is then a few
// hundred items, not a million).
struct ScanTarget {
  // A tensor: its data (null when the file's bytes come as a stream). A run:
  // the bytes from its first tensor's data to its last one's end.
  const std::uint8_t* data = nullptr;
  std::uint64_t offset = 0;  // a tensor's first byte in its file's data section
  std::uint64_t elements = 0;  // a tensor's
  std::uint64_t chunk_elements = 1;
  std::uint64_t chunks = 0;        // 1 for a run
  std::uint64_t first_item = 0;    // its first chunk's number in the scan
  std::uint64_t first_slot = 0;    // where its chunks' summaries go, when it has several
  std::uint64_t bytes = 0;         // a run's: of its tensors
  std::uint64_t span_bytes = 0;    // a run's: the length of `data`
  std::size_t file = 0;            // its file's number in the scan
  StatisticsTable* results = nullptr;  // its file's
  std::uint32_t entry = 0;         // a tensor's position in its file's entries; a run's first entry
  std::uint32_t end_entry = 0;     // a run's: one past its last entry; 0 for a tensor
  ElementType type = ElementType::F32;
  std::uint32_t element_bytes = 1;

  bool run() const { return end_entry != 0; }
};

// A chunk of a tensor's elements: [begin, begin + count); or a whole run.
struct ScanItem {
  const ScanTarget* target = nullptr;
  std::uint64_t chunk = 0;  // within the tensor
  std::uint64_t begin = 0;
  std::uint64_t count = 0;  // 0 for a run
};

// The work of a scan: the tensors of every file in data order, numbered
// chunk by chunk, so that threads taking the next number read the files
// front to back. Tensors of element types not read, and of no elements, are
// settled here; the results of the others are filled by the scan.
class ScanPlan {
 public:
  // `results` gets one entry per file and one statistics record per tensor,
  // and must not move while the plan is used; the indexes must outlive it.
  // `data_sizes`, when given, are the sizes of the files' data sections,
  // which the indexes then need not view (files read as streams): every
  // tensor is then a target of its own, with an offset and no data.
  ScanPlan(std::span<const TensorIndex* const> files, std::uint64_t chunk_bytes,
           std::vector<FileValueScan>& results, std::span<const std::uint64_t> data_sizes = {});

  std::uint64_t item_count() const { return item_count_; }
  std::uint64_t slot_count() const { return slot_count_; }
  std::uint64_t total_bytes() const { return total_bytes_; }
  const std::vector<ScanTarget>& targets() const { return targets_; }

  ScanItem item(std::uint64_t number) const;

  // Calls visit(const WholeTensor&) for each tensor of a run that is read, in data order.
  template <class Visit>
  void for_each_in_run(const ScanTarget& run, Visit&& visit) const {
    const TensorIndex& index = *files_[run.file];
    const std::vector<bool>& read = to_read_[run.file];
    const std::uint8_t* data = index.data_section().data();
    for (std::uint32_t e = run.entry; e < run.end_entry; ++e) {
      if (!read[e]) continue;
      const TensorEntry& entry = index.entries()[e];
      const std::uint32_t element_bytes = *scanned_element_bytes(entry.dtype);
      visit(WholeTensor{.data = data + entry.start,
                        .elements = (entry.end - entry.start) / element_bytes,
                        .entry = e,
                        .type = entry.dtype,
                        .element_bytes = element_bytes});
    }
  }

  // The summaries of a scan keep at most about this many chunks, whatever the
  // size of the files: beyond it the chunks grow.
  static constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 17;
  // A run ends at this many tensors (or at a chunk's bytes), so that the
  // threads share small tensors and progress is reported now and then.
  static constexpr std::uint32_t kMaxRunTensors = 4096;

 private:
  std::span<const TensorIndex* const> files_;
  // Per file and entry: read by the scan (its type is read, its bytes lie
  // where its entry says and hold its elements, of which it has some).
  std::vector<std::vector<bool>> to_read_;
  std::vector<ScanTarget> targets_;
  std::uint64_t item_count_ = 0;
  std::uint64_t slot_count_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// What is left of a file whose values were not all read: its tensors' element
// counts, nothing scanned.
void forget_values(FileValueScan& scan);

}  // namespace tolva
