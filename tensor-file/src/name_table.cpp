#include "tolva/tensor-file/name_table.hpp"

#include <sys/random.h>

#include "tolva/platform/memory_advice.hpp"

namespace tolva {

std::uint64_t NameTable::random_seed() {
  // One system call, without blocking: a process that runs for a millisecond
  // cannot afford std::random_device's set-up, nor wait for the entropy pool.
  std::uint64_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed)) return seed;
  // No randomness to be had: the table still works, only predictably.
  return 0x243F6A8885A308D3u;
}

void NameTable::reset(std::size_t count) {
  const std::size_t wanted = count + count / 4 + 1;
  const std::size_t size = std::bit_ceil(wanted < 8 ? std::size_t{8} : wanted);
  slots_ = {};
  slots_.reserve(size);
  advise_huge_pages(slots_.data(), size * sizeof(std::uint64_t));
  populate_for_writing(slots_.data(), size * sizeof(std::uint64_t));
  slots_.resize(size, 0);
  mask_ = size - 1;
}

}  // namespace tolva
