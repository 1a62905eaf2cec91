#include "tolva/tensor-file/name_table.hpp"

#include <random>

#include "memory_advice.hpp"

namespace tolva {

std::uint64_t NameTable::random_seed() {
  try {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  } catch (...) {
    // No source of randomness: the table still works, only predictably.
    return 0x243F6A8885A308D3u;
  }
}

void NameTable::reset(std::size_t count) {
  const std::size_t wanted = count + count / 4 + 1;
  const std::size_t size = std::bit_ceil(wanted < 8 ? std::size_t{8} : wanted);
  slots_ = {};
  slots_.reserve(size);
  advise_huge_pages(slots_.data(), size * sizeof(std::uint64_t));
  slots_.resize(size, 0);
  mask_ = size - 1;
}

}  // namespace tolva
