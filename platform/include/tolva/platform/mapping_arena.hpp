#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tolva/platform/memory_mapping.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva {

// Read-only mappings of the first bytes of several files, placed side by side
// in one reserved stretch of address space and unmapped together when the
// arena is destroyed. A check maps the headers of every shard and the shard
// index: on a virtual machine each unmapping costs tens of microseconds, as
// much as mapping and reading a header, and one for all of them is cheaper
// than one each. A file that does not fit in the stretch gets a mapping of
// its own, released with the arena as well.
class MappingArena {
 public:
  // The stretch reserved at the first mapping: address space, no memory.
  static constexpr std::uint64_t kReservedBytes = std::uint64_t{16} << 20;

  MappingArena() = default;
  MappingArena(MappingArena&& other) noexcept
      : base_(std::exchange(other.base_, nullptr)),
        used_(std::exchange(other.used_, 0)),
        owned_(std::exchange(other.owned_, 0)),
        own_(std::move(other.own_)) {}
  MappingArena& operator=(MappingArena&& other) noexcept;
  MappingArena(const MappingArena&) = delete;
  MappingArena& operator=(const MappingArena&) = delete;
  ~MappingArena();

  // The first `length` bytes of the open file `fd`, which it must have, every
  // page mapped at once; valid while the arena lives.
  std::expected<std::span<const std::uint8_t>, IoError> map_to_read(int fd, std::uint64_t length);

 private:
  void release() noexcept;

  char* base_ = nullptr;  // the reserved stretch, once reserved; null if the system refused it
  std::uint64_t used_ = 0;
  std::uint64_t owned_ = 0;  // the bytes from base_ that are the arena's to unmap
  std::vector<MemoryMapping> own_;  // the mappings that did not fit
};

}  // namespace tolva
