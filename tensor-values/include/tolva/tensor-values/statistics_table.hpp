#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tolva/tensor-values/position_iterator.hpp"
#include "tolva/tensor-values/tensor_statistics.hpp"

namespace tolva {

// The statistics of a file's tensors, by position, in 20 bytes a tensor
// where a TensorStatistics takes 120: a header can list a million tensors.
// The elements and zeros are kept in 32 bits and min and max as floats when
// that loses nothing (always for F32, F16 and BF16), and the mean and
// deviation only when they are not simply the minimum and zero (a scalar's,
// or a tensor of one value). Anything else is kept whole beside the
// records: what comes out is always exactly what was put in.
class StatisticsTable {
 public:
  StatisticsTable() = default;
  // `size` tensors, none scanned and of no elements.
  explicit StatisticsTable(std::size_t size) : records_(size) {}
  StatisticsTable(StatisticsTable&&) = default;
  StatisticsTable& operator=(StatisticsTable&&) = default;
  // Copied while no thread sets anything.
  StatisticsTable(const StatisticsTable& other)
      : records_(other.records_), moments_(other.moments_), whole_(other.whole_) {}
  StatisticsTable& operator=(const StatisticsTable& other) {
    if (this != &other) *this = StatisticsTable(other);
    return *this;
  }

  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  TensorStatistics operator[](std::size_t position) const;
  // The same, after a check of the position (std::out_of_range).
  TensorStatistics at(std::size_t position) const;
  // Its counts alone, cheaper to read than the whole.
  TensorCounts counts(std::size_t position) const;
  // Sets positions from several threads at once, each its own positions.
  void set(std::size_t position, const TensorStatistics& statistics);
  // Sets a position to `elements` elements, not scanned (what a position
  // is before its scan), as set() would.
  void set_unscanned(std::size_t position, std::uint64_t elements);

  using const_iterator = PositionIterator<StatisticsTable, TensorStatistics>;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  // NaN, infinities and huge values are rare (each is a finding): a tensor
  // with any of them is kept whole beside the record.
  struct Record {
    std::uint32_t elements = 0;
    std::uint32_t zeros = 0;
    float min = 0;
    float max = 0;
    // In moments_ or whole_, as the flags say: fewer than 2^27, as headers
    // below 2^27 bytes list fewer tensors.
    std::uint32_t beside : 27 = 0;
    std::uint32_t flags : 5 = 0;
  };
  static_assert(sizeof(Record) == 20);

  struct Moments {
    double mean = 0;
    double std = 0;
  };

  std::vector<Record> records_;
  std::vector<Moments> moments_;
  std::vector<TensorStatistics> whole_;
  // Guards moments_ and whole_ while threads set statistics.
  std::unique_ptr<std::mutex> beside_lock_ = std::make_unique<std::mutex>();
};

}  // namespace tolva
