#pragma once

#include <cstddef>
#include <iterator>

namespace tolva {

// Walks a table that makes each element on demand: hands out
// (*table)[position] by value, for range-for and the algorithms.
template <class Table, class Value>
class PositionIterator {
 public:
  using value_type = Value;
  using reference = Value;
  using pointer = void;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;

  PositionIterator() = default;
  PositionIterator(const Table* table, std::size_t position) : table_(table), position_(position) {}

  Value operator*() const { return (*table_)[position_]; }
  PositionIterator& operator++() {
    ++position_;
    return *this;
  }
  PositionIterator operator++(int) {
    PositionIterator before = *this;
    ++position_;
    return before;
  }
  bool operator==(const PositionIterator& other) const { return position_ == other.position_; }

 private:
  const Table* table_ = nullptr;
  std::size_t position_ = 0;
};

}  // namespace tolva
