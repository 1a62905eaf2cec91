#pragma once

#include <cstdint>

namespace tolva {

// How a format that has a one-pass reader beside its exact one is read. The
// exact reader alone decides what is accepted and how a fault is told; the
// one-pass reader takes only inputs on which it gives the exact reader's
// result, and leaves every other to it.
enum class ReaderChoice : std::uint8_t {
  fast_where_it_can,  // the one-pass reader first, the exact one for anything it does not take
  exact_only,         // the exact reader alone: what the one-pass reader must agree with
};

}  // namespace tolva
