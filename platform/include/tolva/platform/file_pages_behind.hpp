#pragma once

#include <cstddef>
#include <string_view>

#include "tolva/platform/memory_advice.hpp"

namespace tolva {

// Lets the pages of a stretch of a file mapping go as a reading that runs
// front to back leaves them behind: those before where it has read to, 8 MiB
// at a time. A text of tens of megabytes need not stay in memory the while.
// A page read again comes back from the page cache: a reading that goes back
// now and then costs faults, never other bytes. Only for a file mapping.
class FilePagesBehind {
 public:
  FilePagesBehind() = default;
  explicit FilePagesBehind(std::string_view pages) : pages_(pages), gone_to_(pages.data()) {}

  bool empty() const { return pages_.empty(); }

  // The reading has come to `at`, somewhere in the stretch.
  void read_to(const char* at) {
    if (pages_.empty() || at < gone_to_ || at >= pages_.data() + pages_.size()) return;
    if (static_cast<std::size_t>(at - gone_to_) < kStep) return;
    release_file_pages(gone_to_, static_cast<std::size_t>(at - gone_to_));
    gone_to_ = at;
  }
  // Every page, for a reading that is done (or about to start again).
  void release_all() {
    if (pages_.empty()) return;
    release_file_pages(pages_.data(), pages_.size());
    gone_to_ = pages_.data();
  }

 private:
  static constexpr std::size_t kStep = std::size_t{8} << 20;

  std::string_view pages_;
  const char* gone_to_ = nullptr;
};

}  // namespace tolva
