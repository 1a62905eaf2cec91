#include "tolva/platform/mapping_arena.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace tolva {

namespace {

std::uint64_t page_size() {
  static const auto size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

MappingArena& MappingArena::operator=(MappingArena&& other) noexcept {
  if (this != &other) {
    release();
    base_ = std::exchange(other.base_, nullptr);
    used_ = std::exchange(other.used_, 0);
    owned_ = std::exchange(other.owned_, 0);
    own_ = std::move(other.own_);
  }
  return *this;
}

MappingArena::~MappingArena() { release(); }

void MappingArena::release() noexcept {
  // The file mappings inside the stretch go with it.
  if (base_ != nullptr && owned_ > 0) ::munmap(base_, owned_);
  base_ = nullptr;
  used_ = 0;
  owned_ = 0;
  own_.clear();
}

std::expected<std::span<const std::uint8_t>, IoError> MappingArena::map_to_read(int fd, std::uint64_t length) {
  const std::uint64_t page = page_size();
  // An empty file is mapped as one byte, as the system refuses empty mappings.
  const std::uint64_t mapped = (std::max<std::uint64_t>(length, 1) + page - 1) / page * page;
  if (base_ == nullptr && used_ == 0) {
    // Reserved without access or backing: nothing can touch it until a file is mapped over a part.
    void* reserved = ::mmap(nullptr, kReservedBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved != MAP_FAILED) {
      base_ = static_cast<char*>(reserved);
      owned_ = kReservedBytes;
    } else {
      used_ = kReservedBytes;  // refused: every file gets its own mapping
    }
  }
  if (base_ != nullptr && kReservedBytes - used_ >= mapped) {
    void* address = ::mmap(base_ + used_, mapped, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) {
      const IoError error = IoError::last();
      // Older systems unmap the range before they fail, and something else
      // may be mapped there later: the rest of the stretch is neither used
      // nor unmapped (only address space is lost).
      owned_ = used_;
      used_ = kReservedBytes;
      return std::unexpected(error);
    }
    used_ += mapped;
    return std::span(static_cast<const std::uint8_t*>(address), length);
  }
  auto mapping = MemoryMapping::map_to_read(fd, length);
  if (!mapping) return std::unexpected(mapping.error());
  return own_.emplace_back(std::move(*mapping)).bytes();
}

}  // namespace tolva
