#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "tolva/tensor-file/element_type.hpp"
#include "tolva/tensor-file/tensor_index.hpp"
#include "tolva/text/quoted_text.hpp"

namespace tolva {

// Everything a parse gives, as text, so that two parses can be compared
// whole: the error's rendering, or every entry in order (name, type, shape,
// offsets, replaced), what a lookup of its name finds, the metadata, the
// repeated names and the data section's length.
inline std::string index_summary(const std::expected<TensorIndex, TensorFileError>& parsed) {
  if (!parsed) return "error " + parsed.error().to_string();
  const TensorIndex& index = *parsed;
  std::string out;
  for (const TensorEntry& entry : index.entries()) {
    out += "tensor ";
    append_quoted(out, index.name(entry));
    out += ' ';
    out += element_type_name(entry.dtype);
    out += " [";
    for (std::uint64_t size : index.shape(entry)) out += std::to_string(size) + ",";
    out += "] " + std::to_string(entry.start) + ".." + std::to_string(entry.end);
    if (entry.replaced) out += " replaced";
    const auto found = index.find(index.name(entry));
    if (!found) {
      out += " lookup " + found.error().to_string();
    } else if (!entry.replaced) {
      out += " lookup " + std::string(element_type_name(found->dtype)) + " " + std::to_string(found->shape.size()) + " " +
             std::to_string(static_cast<std::uint64_t>(found->data.data() - index.data_section().data()));
    }
    out += '\n';
  }
  for (const auto& [key, value] : index.metadata()) {
    out += "metadata ";
    append_quoted(out, key);
    out += ' ';
    append_quoted(out, value);
    out += '\n';
  }
  for (std::string_view name : index.repeated_names()) {
    out += "repeated ";
    append_quoted(out, name);
    out += '\n';
  }
  out += "data " + std::to_string(index.data_section().size()) + '\n';
  return out;
}

}  // namespace tolva
