/*
 * Counts a shape's elements with overflow checking, and formats a shape for messages, so [2, 3]
 * becomes "[2, 3]".
 */
#include "tolva/tools/planned_tensor.hpp"

namespace tolva {

// An empty shape counts as one element, and any zero size gives zero.
std::optional<std::uint64_t> element_count(std::span<const std::uint64_t> shape) {
  std::uint64_t count = 1;
  for (std::uint64_t size : shape) {
    if (__builtin_mul_overflow(count, size, &count)) return std::nullopt;
  }
  return count;
}

std::string shape_text(std::span<const std::uint64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  text += ']';
  return text;
}

}  // namespace tolva
