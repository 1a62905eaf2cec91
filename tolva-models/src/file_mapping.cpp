/*
 * Takes over the parts of a MemoryMapping and owns that mapping from then on, unmapping it on
 * destruction or when another mapping is move-assigned over it.
 */
#include "tolva/models/file_mapping.hpp"

#include "tolva/platform/memory_mapping.hpp"

namespace tolva {

FileMapping::FileMapping(MemoryMapping&& mapping) noexcept {
  const MemoryMapping::Parts parts = mapping.release_parts();
  address_ = parts.address;
  mapped_length_ = parts.mapped_length;
  length_ = parts.length;
}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    release();
    // The other object is left with a null address and zero lengths, so only this one owns the
    // pages.
    address_ = std::exchange(other.address_, nullptr);
    mapped_length_ = std::exchange(other.mapped_length_, 0);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

FileMapping::~FileMapping() { release(); }

void FileMapping::release() noexcept {
  MemoryMapping::unmap(MemoryMapping::Parts{address_, mapped_length_, length_});
  address_ = nullptr;
}

}  // namespace tolva
