#include "tolva/platform/mapping_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

#include "tolva/platform/page_size.hpp"

namespace tolva {

MappingArena& MappingArena::operator=(MappingArena&& other) noexcept {
  if (this != &other) {
    release();
    runs_ = std::move(other.runs_);
    other.runs_.clear();
  }
  return *this;
}

MappingArena::~MappingArena() { release(); }

void MappingArena::release() noexcept {
  for (const Run& run : runs_) ::munmap(run.low, run.bytes);
  runs_.clear();
}

std::expected<std::span<const std::uint8_t>, IoError> MappingArena::map_to_read(int fd, std::uint64_t length) {
  const std::uint64_t page = system_page_size();
  // An empty file is mapped as one byte, as the system refuses empty mappings.
  const std::uint64_t mapped = (std::max<std::uint64_t>(length, 1) + page - 1) / page * page;
  constexpr int kFlags = MAP_SHARED | MAP_POPULATE;
  // A mapping is never made that the arena cannot hold; room grows by doubling.
  if (runs_.size() == runs_.capacity()) runs_.reserve(std::max<std::size_t>(4, 2 * runs_.size()));
  if (!runs_.empty() && reinterpret_cast<std::uintptr_t>(runs_.back().low) > mapped) {
    Run& run = runs_.back();
    char* below = run.low - mapped;
    void* address = ::mmap(below, mapped, PROT_READ, kFlags | MAP_FIXED_NOREPLACE, fd, 0);
    if (address == below) {
      run.low = below;
      run.bytes += mapped;
      return std::span(static_cast<const std::uint8_t*>(address), length);
    }
    if (address != MAP_FAILED) {
      // A system without MAP_FIXED_NOREPLACE took the address as a hint: a run of its own.
      runs_.push_back(Run{static_cast<char*>(address), mapped});
      return std::span(static_cast<const std::uint8_t*>(address), length);
    }
    if (errno != EEXIST) return std::unexpected(IoError::last());
    // Something else lies below the run: this file starts another.
  }
  void* address = ::mmap(nullptr, mapped, PROT_READ, kFlags, fd, 0);
  if (address == MAP_FAILED) return std::unexpected(IoError::last());
  runs_.push_back(Run{static_cast<char*>(address), mapped});
  return std::span(static_cast<const std::uint8_t*>(address), length);
}

}  // namespace tolva
