#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

namespace tolva {

namespace mapped_file_read_detail {
bool run(std::span<const std::uint8_t> mapped, void (*read)(void*), void* context);
}  // namespace mapped_file_read_detail

// Calls read() on this thread, which reads bytes of `mapped` (a mapping of a
// file, or memory of the process's own); false when the file shrank under
// the mapping and a read of it faulted (SIGBUS): read() was then abandoned
// part way, so it must own nothing that needs a destructor to run and what
// it wrote is incomplete, to be thrown away. A fault stops it only in a read
// of the file, so what it has put in its results' containers stays theirs;
// memory that a read of the file would precede its owner's taking (as a
// vector assigned from the mapped bytes) would be lost. A SIGBUS elsewhere
// ends the process as usual. For what is read of a file after its values were
// scanned (names, shapes), which another process may truncate meanwhile.
template <class Read>
[[nodiscard]] bool read_mapped_file(std::span<const std::uint8_t> mapped, Read&& read) {
  return mapped_file_read_detail::run(
      mapped, [](void* context) { (*static_cast<std::remove_reference_t<Read>*>(context))(); },
      const_cast<void*>(static_cast<const void*>(&read)));
}

}  // namespace tolva
