#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "tolva/platform/page_size.hpp"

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

// Maps a stretch of a file mapping in one call instead of a fault per few
// pages, when the system can (Linux 5.14 on; earlier kernels refuse the
// advice and the reads fault the pages in as usual). Pages not in the page
// cache are read here. Only advice as well.
inline void populate_file_pages(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_READ
  // The advice starts on a page, whatever the system's page size.
  const std::uintptr_t page = system_page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_READ);
#else
  (void)data;
  (void)bytes;
#endif
}

// The same for a text that a reader goes through, when it is large (1 MiB
// on): a smaller one takes its few faults.
inline void populate_for_reading(const void* data, std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20)) populate_file_pages(data, bytes);
}

// Tells the kernel that a stretch of a file mapping will be read once, front
// to back: it reads ahead further and may drop the pages soon after. Only
// advice: a range that is not a mapping (a test's buffer) is refused, and
// that is fine.
inline void advise_sequential_reading(const void* data, std::size_t bytes) {
  if (bytes == 0) return;
  const std::uintptr_t page = system_page_size();
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  (void)::posix_madvise(reinterpret_cast<void*>(begin), end - begin, POSIX_MADV_SEQUENTIAL);
}

// Lets the whole pages within a stretch of a file mapping leave the process:
// touched again, they come back from the page cache unchanged. Only for a
// mapping of a file, never for other memory, whose contents would be lost.
inline void release_file_pages(const void* data, std::size_t bytes) {
  // Only whole pages may go, whatever the system's page size.
  const std::uintptr_t page = system_page_size();
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// Makes the pages of a small buffer that is about to be filled in one call:
// on a virtual machine a fault costs several microseconds a page, and a table
// of tens of kilobytes would take one for each of its pages. A buffer within
// one page gains nothing; larger ones than a megabyte are left to the huge
// pages above. Only advice as well.
inline void populate_for_writing(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::uintptr_t kPage = 4096;
  if (bytes > (std::size_t{1} << 20)) return;
  // The buffer lies in one mapping whose ends are page boundaries, so its
  // pages, partial ones included, are all in that mapping.
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes + kPage - 1) & ~(kPage - 1);
  if (end - begin < 2 * kPage) return;
  ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Reserves room for `count` elements in an empty vector and makes the pages
// of that storage at once, for a table about to be filled: the vector's own
// buffer, whatever the allocator does around it.
template <class Vector>
void reserve_populated(Vector& table, std::size_t count) {
  table.reserve(count);
  populate_for_writing(table.data(), table.capacity() * sizeof(*table.data()));
}

}  // namespace tolva
