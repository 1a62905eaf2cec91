#include "scan_plan.hpp"

#include <algorithm>

namespace tolva {

ScanPlan::ScanPlan(std::span<const TensorIndex* const> files, std::uint64_t chunk_bytes,
                   std::vector<FileValueScan>& results, std::span<const std::uint64_t> data_sizes)
    : files_(files), to_read_(files.size()) {
  results.assign(files.size(), {});
  for (std::size_t file = 0; file < files.size(); ++file) {
    const TensorIndex* index = files[file];
    if (index == nullptr) continue;
    const std::uint64_t data_size = data_sizes.empty() ? index->data_section().size() : data_sizes[file];
    FileValueScan& scan = results[file];
    const std::vector<TensorEntry>& entries = index->entries();
    scan.tensors = StatisticsTable(entries.size());
    std::vector<bool>& read = to_read_[file];
    read.assign(entries.size(), false);
    for (std::size_t position = 0; position < entries.size(); ++position) {
      const TensorEntry& entry = entries[position];
      // From the entry's bytes where they fit its shape: the header is not read again.
      const std::optional<std::uint64_t> elements = index->shape_elements(entry);
      const std::optional<std::uint32_t> element_bytes = scanned_element_bytes(entry.dtype);
      std::uint64_t bytes = 0;
      // Only bytes that lie where the entry says, inside the data section, are read.
      const bool readable = element_bytes && elements &&
                            !__builtin_mul_overflow(*elements, *element_bytes, &bytes) &&
                            entry.start <= entry.end && entry.end <= data_size &&
                            entry.end - entry.start == bytes;
      // Until the scan fills it in (or if it never reads it): the elements alone.
      if (elements.value_or(0) != 0) scan.tensors.set_unscanned(position, *elements);
      if (!readable) {
        ++scan.skipped_tensors;
        continue;
      }
      scan.scanned_bytes += bytes;
      total_bytes_ += bytes;
      if (*elements == 0) {
        scan.tensors.set(position, tensor_statistics(ValueSummary{}));
        continue;
      }
      read[position] = true;
    }
  }

  // Tensors of more than one chunk are targets of their own; the others go
  // in runs, which end at a chunk's bytes, at kMaxRunTensors or at the file's
  // end. A stream's tensors are each a target of its own.
  const bool streamed = !data_sizes.empty();
  const std::uint64_t effective_chunk_bytes = std::max({chunk_bytes, total_bytes_ / kMaxChunks, std::uint64_t{1}});
  const auto add = [&](ScanTarget target) {
    target.first_item = item_count_;
    item_count_ += target.chunks;
    if (target.chunks > 1) {
      target.first_slot = slot_count_;
      slot_count_ += target.chunks;
    }
    targets_.push_back(target);
  };
  for (std::size_t file = 0; file < files.size(); ++file) {
    if (files[file] == nullptr) continue;
    const TensorIndex& index = *files[file];
    const std::uint8_t* data = streamed ? nullptr : index.data_section().data();
    StatisticsTable* table = &results[file].tensors;
    const std::vector<bool>& read = to_read_[file];
    ScanTarget run;  // the run being made, when it has tensors (end_entry != 0)
    std::uint32_t run_tensors = 0;
    const auto end_run = [&] {
      if (run.run()) add(run);
      run = ScanTarget{};
      run_tensors = 0;
    };
    for (std::size_t position = 0; position < read.size(); ++position) {
      if (!read[position]) continue;
      const TensorEntry& entry = index.entries()[position];
      const std::uint32_t element_bytes = *scanned_element_bytes(entry.dtype);
      const std::uint64_t bytes = entry.end - entry.start;
      const std::uint64_t elements = bytes / element_bytes;
      const std::uint64_t chunk_elements = std::max<std::uint64_t>(1, effective_chunk_bytes / element_bytes);
      const auto number = static_cast<std::uint32_t>(position);
      if (elements > chunk_elements || streamed) {
        end_run();
        add(ScanTarget{.data = data == nullptr ? nullptr : data + entry.start,
                       .offset = entry.start,
                       .elements = elements,
                       .chunk_elements = chunk_elements,
                       .chunks = elements / chunk_elements + (elements % chunk_elements != 0),
                       .file = file,
                       .results = table,
                       .entry = number,
                       .type = entry.dtype,
                       .element_bytes = element_bytes});
        continue;
      }
      if (!run.run()) {
        run = ScanTarget{.data = data + entry.start, .chunks = 1, .file = file, .results = table, .entry = number};
      }
      run.bytes += bytes;
      run.end_entry = number + 1;
      const std::uint8_t* end = data + entry.end;
      if (end > run.data + run.span_bytes) run.span_bytes = static_cast<std::uint64_t>(end - run.data);
      // The scan's first item is one tensor, so that its first progress report comes early.
      if (++run_tensors == kMaxRunTensors || run.bytes >= effective_chunk_bytes || targets_.empty()) end_run();
    }
    end_run();
  }
}

void forget_values(FileValueScan& scan) {
  for (std::size_t position = 0; position < scan.tensors.size(); ++position) {
    scan.tensors.set_unscanned(position, scan.tensors.counts(position).elements);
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
  if (target.run()) return item;
  item.begin = item.chunk * target.chunk_elements;
  item.count = std::min(target.chunk_elements, target.elements - item.begin);
  return item;
}

}  // namespace tolva
