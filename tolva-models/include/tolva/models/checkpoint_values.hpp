#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/tensor-values/position_iterator.hpp"
#include "tolva/tensor-values/tensor_statistics.hpp"
#include "tolva/tensor-values/value_scanner.hpp"

namespace tolva {

// The value statistics of one tensor of a checkpoint, made on demand from
// the CheckpointValues it is in; the views are into that object.
struct ScannedTensor {
  std::string_view name;
  std::string_view file;   // the weight file that holds it, relative to the model directory
  std::uint32_t rank = 0;  // number of dimensions
  TensorStatistics statistics;
};

struct CheckpointValues;

// The scanned tensors of a checkpoint, a record of 16 bytes each (a
// checkpoint can hold a million tensors: no string and no copy of the
// statistics per tensor), handed out whole by value.
class ScannedTensors {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  ScannedTensor operator[](std::size_t position) const;
  // Its name alone.
  std::string_view name(std::size_t position) const;
  // Its number of dimensions alone.
  std::uint32_t rank(std::size_t position) const {
    if (records_[position].rank < kRankBeside) return records_[position].rank;
    return std::lower_bound(large_ranks_.begin(), large_ranks_.end(), std::pair<std::size_t, std::uint32_t>{position, 0})
        ->second;
  }
  // Where its statistics are in its file's scan.
  std::uint32_t entry(std::size_t position) const { return records_[position].entry; }

  using const_iterator = PositionIterator<ScannedTensors, ScannedTensor>;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void reserve(std::size_t count) { records_.reserve(count); }
  // A tensor named by `name_size` bytes (fewer than 2^27, as any header's)
  // at `name_at` of the names, of rank `rank`, whose statistics are at
  // `entry` of the file numbered `file`. Files come in their order.
  void add(std::uint64_t name_at, std::uint32_t name_size, std::uint32_t file, std::uint32_t entry,
           std::uint32_t rank) {
    while (file_starts_.size() <= file) file_starts_.push_back(records_.size());
    if (rank >= kRankBeside) large_ranks_.push_back({records_.size(), rank});
    records_.push_back(Record{name_at, entry, name_size, std::min(rank, kRankBeside)});
  }
  // Keeps the first `count` tensors.
  void truncate(std::size_t count) {
    records_.resize(count);
    while (!file_starts_.empty() && file_starts_.back() > count) file_starts_.pop_back();
    while (!large_ranks_.empty() && large_ranks_.back().first >= count) large_ranks_.pop_back();
  }

 private:
  friend struct CheckpointValues;

  static constexpr std::uint32_t kRankBeside = 31;  // and above: in large_ranks_
  struct Record {
    std::uint64_t name_at = 0;  // in CheckpointValues::names
    std::uint32_t entry = 0;    // its statistics' position in its file's scan
    std::uint32_t name_size : 27 = 0;
    std::uint32_t rank : 5 = 0;
  };
  static_assert(sizeof(Record) == 16);

  // The number of the file (in CheckpointValues::scans and files) of a position.
  std::uint32_t file(std::size_t position) const {
    return static_cast<std::uint32_t>(std::upper_bound(file_starts_.begin(), file_starts_.end(), position) -
                                      file_starts_.begin() - 1);
  }

  const CheckpointValues* values_ = nullptr;
  std::vector<Record> records_;
  std::vector<std::size_t> file_starts_;  // by file: the position of its first tensor
  std::vector<std::pair<std::size_t, std::uint32_t>> large_ranks_;  // (position, rank), in order
};

// What the value scan of a checkpoint check read.
struct CheckpointValues {
  std::uint64_t scanned_bytes = 0;
  std::uint64_t skipped_tensors = 0;  // element types the scanner does not read
  // Each scanned tensor once, in file order then data order. A name that a
  // header or an earlier shard already gave is left out: loaders keep one.
  // The tensors of a file that changed while being read are not in it (that
  // file has an `io` finding).
  ScannedTensors tensors;

  // What `tensors` are made of: the scan's results, per weight file, the names and the files' names.
  std::vector<FileValueScan> scans;
  // Shared with the value findings, which view the names.
  std::shared_ptr<char[]> names;
  std::vector<std::string> files;

  CheckpointValues() { tensors.values_ = this; }
  CheckpointValues(CheckpointValues&& other) noexcept
      : scanned_bytes(other.scanned_bytes),
        skipped_tensors(other.skipped_tensors),
        tensors(std::move(other.tensors)),
        scans(std::move(other.scans)),
        names(std::move(other.names)),
        files(std::move(other.files)) {
    tensors.values_ = this;
  }
  CheckpointValues& operator=(CheckpointValues&& other) noexcept {
    scanned_bytes = other.scanned_bytes;
    skipped_tensors = other.skipped_tensors;
    tensors = std::move(other.tensors);
    tensors.values_ = this;
    scans = std::move(other.scans);
    names = std::move(other.names);
    files = std::move(other.files);
    return *this;
  }
  // A copy's tensors would view the original's storage.
  CheckpointValues(const CheckpointValues&) = delete;
  CheckpointValues& operator=(const CheckpointValues&) = delete;
};

inline std::string_view ScannedTensors::name(std::size_t position) const {
  return std::string_view(values_->names.get() + records_[position].name_at, records_[position].name_size);
}

inline ScannedTensor ScannedTensors::operator[](std::size_t position) const {
  const std::uint32_t number = file(position);
  return ScannedTensor{name(position), values_->files[number], rank(position),
                       values_->scans[number].tensors[records_[position].entry]};
}

}  // namespace tolva
