#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tolva {

// A shape as messages write it: "[768, 3, 16, 16]", "[]" for a scalar.
void append_shape_text(std::string& out, std::span<const std::uint64_t> shape);
std::string tensor_shape_text(std::span<const std::uint64_t> shape);

}  // namespace tolva
