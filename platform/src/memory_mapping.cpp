/*
 * Maps files read-only and shared with mmap, keeping the requested length for the view and the
 * length actually passed to mmap for munmap. Moves and release_parts() leave the source with a
 * null address, which unmap() skips.
 */
#include "tolva/platform/memory_mapping.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>

namespace tolva {

std::expected<MemoryMapping, IoError> MemoryMapping::map(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(IoError::last());
  return map(fd, static_cast<std::uint64_t>(status.st_size));
}

namespace {

// At least one byte is mapped, as mmap refuses a zero length; map() and map_to_read() differ only
// by MAP_POPULATE.
void* map_file(int fd, std::uint64_t length, int flags) {
  return ::mmap(nullptr, std::max<std::uint64_t>(length, 1), PROT_READ, MAP_SHARED | flags, fd, 0);
}

}  // namespace

std::expected<MemoryMapping, IoError> MemoryMapping::map(int fd, std::uint64_t length) {
  void* address = map_file(fd, length, 0);
  if (address == MAP_FAILED) return std::unexpected(IoError::last());
  // The mapped length is recorded as it was passed to mmap, so unmapping an empty file's mapping
  // covers its one byte.
  return MemoryMapping(address, std::max<std::uint64_t>(length, 1), length);
}

std::expected<MemoryMapping, IoError> MemoryMapping::map_to_read(int fd, std::uint64_t length) {
  void* address = map_file(fd, length, MAP_POPULATE);
  if (address == MAP_FAILED) return std::unexpected(IoError::last());
  return MemoryMapping(address, std::max<std::uint64_t>(length, 1), length);
}

MemoryMapping& MemoryMapping::operator=(MemoryMapping&& other) noexcept {
  if (this != &other) {
    release();
    address_ = std::exchange(other.address_, nullptr);
    mapped_length_ = std::exchange(other.mapped_length_, 0);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

MemoryMapping::~MemoryMapping() { release(); }

void MemoryMapping::release() noexcept {
  unmap(Parts{address_, mapped_length_, length_});
  address_ = nullptr;
}

void MemoryMapping::unmap(const Parts& parts) noexcept {
  if (parts.address != nullptr) ::munmap(parts.address, parts.mapped_length);
}

}  // namespace tolva
