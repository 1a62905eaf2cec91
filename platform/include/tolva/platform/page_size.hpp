#pragma once

#include <unistd.h>

#include <cstdint>

namespace tolva {

// The size of the system's memory pages (4 KiB on most machines, 16 or 64
// KiB on some): advice and mappings start and end on them. Asked once.
inline std::uintptr_t system_page_size() {
  static const auto size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace tolva
