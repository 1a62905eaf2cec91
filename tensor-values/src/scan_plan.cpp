#include "scan_plan.hpp"

#include <algorithm>

#include "element_summaries.hpp"

namespace tolva {
namespace {

// The product of the sizes, or nothing past 64 bits (an index that passed
// the header checks never gets there).
std::optional<std::uint64_t> shape_elements(const TensorShape& shape) {
  std::uint64_t elements = 1;
  for (const std::uint64_t size : shape) {
    if (__builtin_mul_overflow(elements, size, &elements)) return std::nullopt;
  }
  return elements;
}

}  // namespace

ScanPlan::ScanPlan(std::span<const TensorIndex* const> files, std::uint64_t chunk_bytes,
                   std::vector<FileValueScan>& results, std::span<const std::uint64_t> data_sizes) {
  results.assign(files.size(), {});
  for (std::size_t file = 0; file < files.size(); ++file) {
    const TensorIndex* index = files[file];
    if (index == nullptr) continue;
    const bool streamed = !data_sizes.empty();
    const std::uint8_t* data = streamed ? nullptr : index->data_section().data();
    const std::uint64_t data_size = streamed ? data_sizes[file] : index->data_section().size();
    FileValueScan& scan = results[file];
    scan.tensors.resize(index->entries().size());
    for (std::size_t position = 0; position < index->entries().size(); ++position) {
      const TensorEntry& entry = index->entries()[position];
      TensorStatistics& statistics = scan.tensors[position];
      const std::optional<std::uint64_t> elements = shape_elements(index->shape(entry));
      statistics.elements = elements.value_or(0);
      const std::optional<std::uint32_t> element_bytes = scanned_element_bytes(entry.dtype);
      std::uint64_t bytes = 0;
      // Only bytes that lie where the entry says, inside the data section, are read.
      const bool readable = element_bytes && elements &&
                            !__builtin_mul_overflow(*elements, *element_bytes, &bytes) &&
                            entry.start <= entry.end && entry.end <= data_size &&
                            entry.end - entry.start == bytes;
      if (!readable) {
        ++scan.skipped_tensors;
        continue;
      }
      scan.scanned_bytes += bytes;
      total_bytes_ += bytes;
      if (*elements == 0) {
        statistics = tensor_statistics(ValueSummary{});
        continue;
      }
      targets_.push_back(ScanTarget{.data = data == nullptr ? nullptr : data + entry.start,
                                    .offset = entry.start,
                                    .elements = *elements,
                                    .result = &statistics,
                                    .file = file,
                                    .type = entry.dtype,
                                    .element_bytes = *element_bytes});
    }
  }

  const std::uint64_t effective_chunk_bytes = std::max({chunk_bytes, total_bytes_ / kMaxChunks, std::uint64_t{1}});
  for (ScanTarget& target : targets_) {
    target.chunk_elements = std::max<std::uint64_t>(1, effective_chunk_bytes / target.element_bytes);
    target.chunks = target.elements / target.chunk_elements + (target.elements % target.chunk_elements != 0);
    target.first_item = item_count_;
    item_count_ += target.chunks;
    if (target.chunks > 1) {
      target.first_slot = slot_count_;
      slot_count_ += target.chunks;
    }
  }
}

void forget_values(FileValueScan& scan) {
  for (TensorStatistics& statistics : scan.tensors) {
    TensorStatistics unread;
    unread.elements = statistics.elements;
    statistics = unread;
  }
  scan.scanned_bytes = 0;
}

ScanItem ScanPlan::item(std::uint64_t number) const {
  const auto after = std::upper_bound(targets_.begin(), targets_.end(), number,
                                      [](std::uint64_t n, const ScanTarget& t) { return n < t.first_item; });
  const ScanTarget& target = *(after - 1);
  ScanItem item;
  item.target = &target;
  item.chunk = number - target.first_item;
  item.begin = item.chunk * target.chunk_elements;
  item.count = std::min(target.chunk_elements, target.elements - item.begin);
  return item;
}

}  // namespace tolva
