#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tolva/platform/memory_advice.hpp"

namespace tolva {

// Sorts records by their 64-bit member `key`, stably: a radix sort, least
// significant byte first, that skips the bytes all keys share. A million
// records sort in a few passes over them, where a comparison sort makes
// twenty and more.
template <class Record>
void sort_by_key(std::vector<Record>& records) {
  if (records.size() < 2) return;
  std::array<std::array<std::size_t, 256>, 8> counts{};
  for (const Record& record : records) {
    for (std::size_t byte = 0; byte < 8; ++byte) ++counts[byte][(record.key >> (8 * byte)) & 0xff];
  }
  std::vector<Record> sorted;
  for (std::size_t byte = 0; byte < 8; ++byte) {
    const std::size_t shift = 8 * byte;
    std::array<std::size_t, 256>& next = counts[byte];
    if (next[(records.front().key >> shift) & 0xff] == records.size()) continue;
    std::size_t start = 0;
    for (std::size_t& count : next) start += std::exchange(count, start);
    if (sorted.empty()) {
      sorted.reserve(records.size());
      advise_huge_pages(sorted.data(), records.size() * sizeof(Record));
      sorted.resize(records.size());
    }
    for (const Record& record : records) sorted[next[(record.key >> shift) & 0xff]++] = record;
    records.swap(sorted);
  }
}

}  // namespace tolva
