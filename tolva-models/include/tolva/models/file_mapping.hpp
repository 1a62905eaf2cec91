#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace tolva {

class MemoryMapping;

// A read-only mapping of a file from its start, made by this library's
// readers and unmapped when destroyed.
class FileMapping {
 public:
  FileMapping() = default;
  // Takes over a mapping that the library made.
  explicit FileMapping(MemoryMapping&& mapping) noexcept;
  FileMapping(FileMapping&& other) noexcept
      : address_(std::exchange(other.address_, nullptr)),
        mapped_length_(std::exchange(other.mapped_length_, 0)),
        length_(std::exchange(other.length_, 0)) {}
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  // The file's bytes as they were sized when mapped.
  std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(address_), length_}; }

 private:
  void release() noexcept;

  void* address_ = nullptr;
  std::uint64_t mapped_length_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace tolva
