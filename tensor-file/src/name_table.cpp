#include "tolva/tensor-file/name_table.hpp"

#include <random>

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

}  // namespace tolva
