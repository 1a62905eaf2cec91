#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

namespace tolva {

// Ends the run at once on an unrecoverable condition: an empty line, a header
// naming the thread, its id and `where`, the message on a line of its own,
// then a hint (or, with TOLVA_BACKTRACE=1, a backtrace) on standard error;
// exit status 101. Nothing is written after it.
[[noreturn]] void fatal_error(std::string_view message, std::source_location where = std::source_location::current());

// Size arithmetic never wraps: a product beyond 64 bits is a fatal error
// reported at the caller's location.
inline std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b,
                                 std::source_location where = std::source_location::current()) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) fatal_error("attempt to multiply with overflow", where);
  return product;
}

}  // namespace tolva
