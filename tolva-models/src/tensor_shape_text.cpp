/*
 * Writes a shape as bracketed, comma-separated decimal sizes, e.g. {3, 224} gives "[3, 224]" and
 * an empty shape gives "[]".
 */
#include "tolva/models/tensor_shape_text.hpp"

namespace tolva {

void append_shape_text(std::string& out, std::span<const std::uint64_t> shape) {
  out += '[';
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  out += ']';
}

std::string tensor_shape_text(std::span<const std::uint64_t> shape) {
  std::string text;
  append_shape_text(text, shape);
  return text;
}

}  // namespace tolva
