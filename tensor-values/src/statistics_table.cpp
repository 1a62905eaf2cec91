#include "tolva/tensor-values/statistics_table.hpp"

#include <bit>
#include <limits>
#include <stdexcept>

namespace tolva {
namespace {

constexpr std::uint8_t kScanned = 1;
constexpr std::uint8_t kMinMax = 2;    // min and max are there (in the record)
constexpr std::uint8_t kMoments = 4;   // mean and std are there: the minimum and zero, unless kBeside
constexpr std::uint8_t kBeside = 8;    // mean and std in moments_
constexpr std::uint8_t kWhole = 16;    // everything in whole_

bool fits_count(std::uint64_t count) { return count <= std::numeric_limits<std::uint32_t>::max(); }

// Bit for bit, so that -0 stays -0.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool fits_float(double value) { return same(static_cast<double>(static_cast<float>(value)), value); }

}  // namespace

TensorStatistics StatisticsTable::operator[](std::size_t position) const {
  const Record& record = records_[position];
  // One object returned on every path, made in the caller's place: a copy
  // of one put together on the stack reads back the pieces just stored, a
  // stall per field for each of a million tensors.
  TensorStatistics statistics;
  if ((record.flags & kWhole) != 0) {
    statistics = whole_[record.beside];
    return statistics;
  }
  statistics.scanned = (record.flags & kScanned) != 0;
  statistics.elements = record.elements;
  statistics.zeros = record.zeros;
  if ((record.flags & kMinMax) != 0) {
    statistics.min = record.min;
    statistics.max = record.max;
  }
  if ((record.flags & kBeside) != 0) {
    statistics.mean = moments_[record.beside].mean;
    statistics.std = moments_[record.beside].std;
  } else if ((record.flags & kMoments) != 0) {
    statistics.mean = static_cast<double>(record.min);
    statistics.std = 0.0;
  }
  return statistics;
}

TensorCounts StatisticsTable::counts(std::size_t position) const {
  const Record& record = records_[position];
  if ((record.flags & kWhole) != 0) {
    const TensorStatistics& s = whole_[record.beside];
    return TensorCounts{s.scanned, s.elements, s.nan, s.pos_inf, s.neg_inf, s.zeros, s.huge};
  }
  return TensorCounts{.scanned = (record.flags & kScanned) != 0, .elements = record.elements, .zeros = record.zeros};
}

TensorStatistics StatisticsTable::at(std::size_t position) const {
  if (position >= records_.size()) throw std::out_of_range("StatisticsTable::at");
  return (*this)[position];
}

void StatisticsTable::set(std::size_t position, const TensorStatistics& s) {
  Record& record = records_[position];
  const bool min_max = s.min.has_value() && s.max.has_value();
  const bool moments = s.mean.has_value() && s.std.has_value();
  // The record's encoding: both of min and max or neither, both moments or neither, and moments only with min.
  const bool fits = fits_count(s.elements) && fits_count(s.zeros) && s.nan == 0 && s.pos_inf == 0 &&
                    s.neg_inf == 0 && s.huge == 0 && s.min.has_value() == s.max.has_value() &&
                    s.mean.has_value() == s.std.has_value() && (!moments || min_max) &&
                    (!min_max || (fits_float(*s.min) && fits_float(*s.max)));
  // A position set again (its element count first, then its figures) reuses
  // what it kept beside the records.
  const Record old = record;
  if (!fits) {
    const std::lock_guard lock(*beside_lock_);
    if ((old.flags & kWhole) != 0) {
      whole_[old.beside] = s;
      return;
    }
    record = Record{.beside = static_cast<std::uint32_t>(whole_.size()), .flags = kWhole};
    whole_.push_back(s);
    return;
  }
  Record compact{.elements = static_cast<std::uint32_t>(s.elements),
                 .zeros = static_cast<std::uint32_t>(s.zeros),
                 .flags = static_cast<std::uint8_t>(s.scanned ? kScanned : 0)};
  if (min_max) {
    compact.min = static_cast<float>(*s.min);
    compact.max = static_cast<float>(*s.max);
    compact.flags |= kMinMax;
  }
  if (moments) {
    compact.flags |= kMoments;
    if (!same(*s.mean, *s.min) || !same(*s.std, 0.0)) {
      compact.flags |= kBeside;
      const std::lock_guard lock(*beside_lock_);
      if ((old.flags & (kWhole | kBeside)) == kBeside) {
        compact.beside = old.beside;
        moments_[old.beside] = Moments{*s.mean, *s.std};
      } else {
        compact.beside = static_cast<std::uint32_t>(moments_.size());
        moments_.push_back(Moments{*s.mean, *s.std});
      }
    }
  }
  record = compact;
}

void StatisticsTable::set_unscanned(std::size_t position, std::uint64_t elements) {
  const Record old = records_[position];
  if (fits_count(elements) && (old.flags & kWhole) == 0) {
    records_[position] = Record{.elements = static_cast<std::uint32_t>(elements)};
    return;
  }
  TensorStatistics statistics;
  statistics.elements = elements;
  set(position, statistics);
}

}  // namespace tolva
