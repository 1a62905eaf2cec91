#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>

namespace tolva {

// Advice to the kernel on the buffers that the readers of headers and
// indexes fill.

// Asks for the whole 2 MiB pages within a large, not yet touched buffer: a
// header near the size limit fills tens of megabytes of tables, and faulting
// them in 4 KiB at a time costs more than filling them. Only advice: nothing
// changes when the system declines.
inline void advise_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHugePage) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Maps a large stretch of a file mapping in one call instead of a fault per
// few pages, when the system can (Linux 5.14 on). Only advice as well.
inline void populate_for_reading(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_READ
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < (std::size_t{1} << 20)) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
#else
  (void)data;
  (void)bytes;
#endif
}

// Makes the pages of a small buffer that is about to be filled in one call:
// on a virtual machine a fault costs several microseconds a page, and a table
// of tens of kilobytes would take one for each of its pages. Larger buffers
// are left to the huge pages above. Only advice as well.
inline void populate_for_writing(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < 2 * kPage || bytes > (std::size_t{1} << 20)) return;
  // The buffer lies in one mapping whose ends are page boundaries, so its
  // pages, partial ones included, are all in that mapping.
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Makes the pages of the next `bytes` of the heap at once, for tables that
// are about to be built: each of their pages would otherwise cost a fault
// (also the page just past each block, where the allocator notes the rest).
// Stays below the size that the allocator serves from a mapping of its own,
// which it would return when freed. Only advice as well.
inline void make_heap_room(std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::size_t kMostRoom = 96 * 1024;
  bytes = std::min(bytes, kMostRoom);
  void* block = std::malloc(bytes);
  if (block == nullptr) return;
  // A process that parses again and again has its pages already: one look
  // costs less than making them again.
  const auto begin = reinterpret_cast<std::uintptr_t>(block) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes + kPage - 1) & ~(kPage - 1);
  unsigned char resident[kMostRoom / kPage + 2] = {};
  const bool all_resident =
      ::mincore(reinterpret_cast<void*>(begin), end - begin, resident) == 0 &&
      std::all_of(resident, resident + (end - begin) / kPage, [](unsigned char page) { return (page & 1) != 0; });
  if (!all_resident) populate_for_writing(block, bytes);
  std::free(block);
}

}  // namespace tolva
