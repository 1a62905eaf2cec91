#pragma once

#include <cstddef>

namespace tolva::detail {

// The XSI strerror_r: writes the C library's description of `code` into
// `buffer` (NUL-terminated, truncated to fit) and returns 0 or an error number.
int xsi_strerror(int code, char* buffer, std::size_t size) noexcept;

}  // namespace tolva::detail
