#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "tolva/text/io_error.hpp"

namespace tolva {

// Bytes already in memory (a mapped header): one block, then the end.
class MemorySource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::expected<std::span<const std::uint8_t>, IoError> refill() { return std::exchange(bytes_, {}); }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace tolva
