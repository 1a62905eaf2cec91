#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tolva/text/io_error.hpp"

namespace tolva {

// Read-only mappings of the first bytes of several files, placed side by side
// and unmapped together when the arena is destroyed. A check maps the headers
// of every shard and the shard index: on a virtual machine each unmapping
// costs tens of microseconds, as much as mapping and reading a header, and one
// for all of them is cheaper than one each. Each file is mapped just below the
// one before, where the system lays out mappings anyway; where that place is
// taken, the file starts a new run of its own.
class MappingArena {
 public:
  MappingArena() = default;
  MappingArena(MappingArena&& other) noexcept : runs_(std::move(other.runs_)) { other.runs_.clear(); }
  MappingArena& operator=(MappingArena&& other) noexcept;
  MappingArena(const MappingArena&) = delete;
  MappingArena& operator=(const MappingArena&) = delete;
  ~MappingArena();

  // The first `length` bytes of the open file `fd`, which it must have, every
  // page mapped at once; valid while the arena lives.
  std::expected<std::span<const std::uint8_t>, IoError> map_to_read(int fd, std::uint64_t length);

 private:
  // Adjacent mappings, from `low` up, unmapped in one call.
  struct Run {
    char* low = nullptr;
    std::uint64_t bytes = 0;
  };
  void release() noexcept;

  std::vector<Run> runs_;  // the last one grows downwards
};

}  // namespace tolva
