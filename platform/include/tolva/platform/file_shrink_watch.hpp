#pragma once

#include <cstdint>
#include <span>

namespace tolva {

// While it lives, a read of a file mapping past the end of its file (which
// another process cut meanwhile) reads zeros instead of ending the process
// with SIGBUS: from the page of the fault to the mapping's end, the mapping
// is zeros from then on. shrank() tells whether that happened, and what was
// read of the mapping is then not to be trusted. For readers whose reads of
// a mapping cannot be abandoned part way (read_recovering's), such as a
// header's parse and everything that reads its names after it.
//
// `mapping` is a whole mapping of a file, from its start. Watches share the
// handler of BusErrorGuard, installed while any guard or watch lives. When
// a few thousand watches live at once, a further one watches nothing.
class FileShrinkWatch {
 public:
  FileShrinkWatch() = default;
  explicit FileShrinkWatch(std::span<const std::uint8_t> mapping);
  FileShrinkWatch(FileShrinkWatch&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  FileShrinkWatch& operator=(FileShrinkWatch&& other) noexcept;
  FileShrinkWatch(const FileShrinkWatch&) = delete;
  FileShrinkWatch& operator=(const FileShrinkWatch&) = delete;
  ~FileShrinkWatch();

  // Whether a read faulted past the file's end and read zeros.
  [[nodiscard]] bool shrank() const;

 private:
  void end_watch() noexcept;

  int slot_ = -1;
};

}  // namespace tolva
