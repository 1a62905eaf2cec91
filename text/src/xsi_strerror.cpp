#include "xsi_strerror.hpp"

// g++ always defines _GNU_SOURCE, under which <string.h> declares only the GNU
// strerror_r: it returns a pointer that may be to a static string and leaves
// the buffer unused. The XSI form, which always fills the buffer, is exported
// by glibc as __xpg_strerror_r; that is what <string.h> maps strerror_r to in
// XSI mode, so it is declared here by hand. Nothing else in this file includes
// <string.h>, so the declaration cannot collide with the library's own.
extern "C" int __xpg_strerror_r(int errnum, char* buf, std::size_t buflen) noexcept;

namespace tolva::detail {

int xsi_strerror(int code, char* buffer, std::size_t size) noexcept {
  return __xpg_strerror_r(code, buffer, size);
}

}  // namespace tolva::detail
