#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "tolva/text/io_error.hpp"

namespace tolva {

// A read-only, shared mapping of a file from its start; unmapped when destroyed.
class MemoryMapping {
 public:
  // Maps the whole of the open file `fd`. An empty file is mapped as one byte
  // (the system refuses empty mappings) but its view stays empty.
  static std::expected<MemoryMapping, IoError> map(int fd);
  // Maps only its first `length` bytes, which the file must have. Unmapping
  // a mapping costs with its size: a reader of headers maps no more.
  static std::expected<MemoryMapping, IoError> map(int fd, std::uint64_t length);
  // The same with every page mapped at once, for bytes that are all to be
  // read (a header, a small file): one call instead of a fault per few pages.
  static std::expected<MemoryMapping, IoError> map_to_read(int fd, std::uint64_t length);

  MemoryMapping(MemoryMapping&& other) noexcept
      : address_(std::exchange(other.address_, nullptr)),
        mapped_length_(std::exchange(other.mapped_length_, 0)),
        length_(std::exchange(other.length_, 0)) {}
  MemoryMapping& operator=(MemoryMapping&& other) noexcept;
  MemoryMapping(const MemoryMapping&) = delete;
  MemoryMapping& operator=(const MemoryMapping&) = delete;
  ~MemoryMapping();

  // The file's bytes as they were sized when mapped.
  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(address_), length_}; }

  // The mapping as plain values, for an owner whose header may not name this
  // class: handed over by `release`, unmapped by `unmap`.
  struct Parts {
    void* address = nullptr;
    std::uint64_t mapped_length = 0;
    std::uint64_t length = 0;
  };
  [[nodiscard]] Parts release_parts() noexcept {
    return Parts{std::exchange(address_, nullptr), std::exchange(mapped_length_, 0), std::exchange(length_, 0)};
  }
  static void unmap(const Parts& parts) noexcept;

 private:
  MemoryMapping(void* address, std::uint64_t mapped_length, std::uint64_t length)
      : address_(address), mapped_length_(mapped_length), length_(length) {}
  void release() noexcept;

  void* address_ = nullptr;
  std::uint64_t mapped_length_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace tolva
