#pragma once

#include <algorithm>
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
[[gnu::noinline]] void radix_sort_by_key(std::vector<Record>& records) {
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

// The same for any number of records. A few are sorted by comparison: the
// radix sort's counting tables take 16 KiB of stack, pages that a check with
// nothing to sort would otherwise fault in.
template <class Record>
void sort_by_key(std::vector<Record>& records) {
  constexpr std::size_t kFew = 64;
  if (records.size() < 2) return;
  if (records.size() <= kFew) {
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
    return;
  }
  radix_sort_by_key(records);
}

}  // namespace tolva
