#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva {

// One tensor to be read, cut into chunks of whole elements.
struct ScanTarget {
  const std::uint8_t* data = nullptr;  // null when the file's bytes come as a stream
  std::uint64_t offset = 0;            // of its first byte in its file's data section
  std::uint64_t elements = 0;
  std::uint64_t chunk_elements = 1;
  std::uint64_t chunks = 0;
  std::uint64_t first_item = 0;  // its first chunk's number in the scan
  std::uint64_t first_slot = 0;  // where its chunks' summaries go, when it has several
  TensorStatistics* result = nullptr;
  std::size_t file = 0;  // its file's number in the scan
  ElementType type = ElementType::F32;
  std::uint32_t element_bytes = 1;
};

// A chunk of a tensor's elements: [begin, begin + count).
struct ScanItem {
  const ScanTarget* target = nullptr;
  std::uint64_t chunk = 0;  // within the tensor
  std::uint64_t begin = 0;
  std::uint64_t count = 0;
};

// The work of a scan: the tensors of every file in data order, numbered
// chunk by chunk, so that threads taking the next number read the files
// front to back. Tensors of element types not read, and of no elements, are
// settled here; the results of the others are filled by the scan.
class ScanPlan {
 public:
  // `results` gets one entry per file and one statistics record per tensor,
  // and must not move while the plan is used. `data_sizes`, when given, are
  // the sizes of the files' data sections, which the indexes then need not
  // view (files read as streams): the targets get offsets and no data.
  ScanPlan(std::span<const TensorIndex* const> files, std::uint64_t chunk_bytes,
           std::vector<FileValueScan>& results, std::span<const std::uint64_t> data_sizes = {});

  std::uint64_t item_count() const { return item_count_; }
  std::uint64_t slot_count() const { return slot_count_; }
  std::uint64_t total_bytes() const { return total_bytes_; }
  const std::vector<ScanTarget>& targets() const { return targets_; }

  ScanItem item(std::uint64_t number) const;

  // The summaries of a scan keep at most about this many chunks, whatever the
  // size of the files: beyond it the chunks grow.
  static constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 17;

 private:
  std::vector<ScanTarget> targets_;
  std::uint64_t item_count_ = 0;
  std::uint64_t slot_count_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// What is left of a file whose values were not all read: its tensors' element
// counts, nothing scanned.
void forget_values(FileValueScan& scan);

}  // namespace tolva
