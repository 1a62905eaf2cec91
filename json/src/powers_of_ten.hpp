#pragma once

#include <cstddef>

namespace tolva {

// 1e0 ... 1e308: the powers of ten that a 64-bit float can hold.
inline constexpr std::size_t kPowersOfTenCount = 309;
extern const double kPowersOfTen[kPowersOfTenCount];

}  // namespace tolva
