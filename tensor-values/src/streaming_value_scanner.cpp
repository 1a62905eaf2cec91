#include "tolva/tensor-values/streaming_value_scanner.hpp"

#include <algorithm>
#include <cstring>

#include "element_summaries.hpp"
#include "progress_pace.hpp"
#include "scan_plan.hpp"

namespace tolva {
namespace {

// A tensor whose bytes are passing. Its elements are summarised in the
// pieces scan_values cuts them into: chunks of the plan, and within a chunk
// the runs that summarize_elements merges (exact_piece_elements), so that
// the merges, and with them the figures, are the same to the last bit.
class PassingTensor {
 public:
  explicit PassingTensor(const ScanTarget& target)
      : target_(&target), piece_(exact_piece_elements(target.type)) {}

  std::uint64_t begin() const { return target_->offset; }
  std::uint64_t end() const { return target_->offset + target_->elements * target_->element_bytes; }
  // Bytes taken so far, the carried ones included.
  std::uint64_t taken() const { return done_ * target_->element_bytes + carry_.size(); }
  bool closed() const { return done_ == target_->elements; }

  // The bytes that follow those taken.
  void take(std::span<const std::uint8_t> bytes) {
    const std::uint32_t width = target_->element_bytes;
    while (!bytes.empty()) {
      const std::uint64_t run = run_elements();
      if (carry_.empty()) {
        const std::uint64_t whole = bytes.size() / width;
        // Directly from the bytes given: a whole run, or any whole elements
        // when pieces of any length merge exactly.
        const std::uint64_t count = whole >= run ? run : piece_ == 1 ? whole : 0;
        if (count > 0) {
          summarize(bytes.data(), count);
          bytes = bytes.subspan(count * width);
          continue;
        }
      }
      // The run goes on in later bytes: carry what there is of it.
      const std::uint64_t wanted = (piece_ == 1 ? 1 : run) * width - carry_.size();
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, bytes.size()));
      carry_.insert(carry_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
      bytes = bytes.subspan(count);
      if (count == wanted) {
        summarize(carry_.data(), carry_.size() / width);
        carry_.clear();
      }
    }
  }

 private:
  // The elements of the run that starts at done_: up to the end of its chunk,
  // and no longer than a piece.
  std::uint64_t run_elements() const {
    const std::uint64_t chunk = target_->chunk_elements;
    const std::uint64_t chunk_end = std::min(target_->elements, (done_ / chunk + 1) * chunk);
    const std::uint64_t left = chunk_end - done_;
    return piece_ > 1 ? std::min(piece_, left) : left;
  }

  void summarize(const std::uint8_t* data, std::uint64_t count) {
    chunk_.merge(summarize_elements(target_->type, data, count));
    done_ += count;
    if (done_ % target_->chunk_elements != 0 && done_ != target_->elements) return;
    tensor_.merge(chunk_);
    chunk_ = ValueSummary{};
    if (closed()) target_->results->set(target_->entry, tensor_statistics(tensor_));
  }

  const ScanTarget* target_;
  std::uint64_t piece_;
  std::uint64_t done_ = 0;  // elements summarised
  ValueSummary chunk_;
  ValueSummary tensor_;
  std::vector<std::uint8_t> carry_;  // the start of a run cut by the end of a piece of bytes
};

struct FileStream {
  std::uint64_t data_offset = 0;
  std::uint64_t file_size = 0;
  std::vector<const ScanTarget*> targets;  // by their first byte
  std::size_t next = 0;                    // the first target whose bytes have not come yet
  std::vector<PassingTensor> passing;
  std::uint64_t fed = 0;  // bytes of the file so far
  bool abandoned = false;
};

}  // namespace

struct StreamingValueScanner::State {
  ValueScanOptions options;
  std::vector<FileValueScan> results;
  std::vector<FileStream> files;
  std::optional<ScanPlan> plan;
  std::uint64_t done_bytes = 0;
  ProgressPace pace;

  bool cancelled() const { return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed); }
};

StreamingValueScanner::StreamingValueScanner(std::span<const StreamedFile> files, const ValueScanOptions& options)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.options = options;
  std::vector<const TensorIndex*> indexes;
  std::vector<std::uint64_t> data_sizes;
  state.files.resize(files.size());
  for (std::size_t f = 0; f < files.size(); ++f) {
    indexes.push_back(files[f].index);
    const std::uint64_t offset = std::min(files[f].data_offset, files[f].file_size);
    data_sizes.push_back(files[f].file_size - offset);
    state.files[f].data_offset = offset;
    state.files[f].file_size = files[f].file_size;
  }
  // Empty data sizes would stand for mapped files: give one more, unused.
  if (data_sizes.empty()) data_sizes.push_back(0);
  state.plan.emplace(indexes, options.chunk_bytes, state.results, data_sizes);
  for (const ScanTarget& target : state.plan->targets()) state.files[target.file].targets.push_back(&target);
  // The plan follows each index's data order, so this is mostly a check.
  const auto by_offset = [](const ScanTarget* a, const ScanTarget* b) { return a->offset < b->offset; };
  for (FileStream& file : state.files) {
    if (!std::is_sorted(file.targets.begin(), file.targets.end(), by_offset)) {
      std::stable_sort(file.targets.begin(), file.targets.end(), by_offset);
    }
  }
}

StreamingValueScanner::~StreamingValueScanner() = default;

std::uint64_t StreamingValueScanner::total_bytes() const { return state_->plan->total_bytes(); }

bool StreamingValueScanner::reads(std::size_t file) const { return !state_->files[file].targets.empty(); }

bool StreamingValueScanner::feed(std::size_t number, std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  if (state.cancelled()) return false;
  FileStream& file = state.files[number];
  if (file.abandoned || file.fed >= file.file_size) return true;
  bytes = bytes.first(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), file.file_size - file.fed)));
  const std::uint64_t first = file.fed;
  file.fed += bytes.size();
  if (file.fed <= file.data_offset) return true;
  // The bytes' place in the data section.
  const std::uint64_t skip = first < file.data_offset ? file.data_offset - first : 0;
  const std::uint64_t begin = first + skip - file.data_offset;
  const std::uint64_t end = file.fed - file.data_offset;
  while (file.next < file.targets.size() && file.targets[file.next]->offset < end) {
    file.passing.emplace_back(*file.targets[file.next++]);
  }
  std::uint64_t taken = 0;
  for (PassingTensor& tensor : file.passing) {
    const std::uint64_t from = std::max(begin, tensor.begin() + tensor.taken());
    const std::uint64_t to = std::min(end, tensor.end());
    if (from >= to) continue;
    tensor.take(bytes.subspan(static_cast<std::size_t>(skip + from - begin), static_cast<std::size_t>(to - from)));
    taken += to - from;
  }
  std::erase_if(file.passing, [](const PassingTensor& tensor) { return tensor.closed(); });
  if (taken > 0) {
    state.done_bytes += taken;
    if (state.options.progress && state.pace.due()) state.options.progress(state.done_bytes, total_bytes());
  }
  return !state.cancelled();
}

void StreamingValueScanner::abandon(std::size_t number) {
  FileStream& file = state_->files[number];
  file.abandoned = true;
  file.passing.clear();
}

std::expected<std::vector<FileValueScan>, ValueScanCancelled> StreamingValueScanner::finish() {
  State& state = *state_;
  if (state.cancelled()) return std::unexpected(ValueScanCancelled{});
  for (std::size_t f = 0; f < state.files.size(); ++f) {
    FileStream& file = state.files[f];
    if (!file.abandoned && file.next == file.targets.size() && file.passing.empty()) continue;
    forget_values(state.results[f]);
    state.results[f].cut_short = true;
    file.passing.clear();
  }
  if (state.options.progress) state.options.progress(total_bytes(), total_bytes());
  return std::move(state.results);
}

}  // namespace tolva
