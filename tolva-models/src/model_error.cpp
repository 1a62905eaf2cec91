/*
 * Renders a ModelError by visiting its variant: each alternative writes a tag, then its own
 * rendering or its quoted text, inside parentheses, appended to `out`.
 */
#include "tolva/models/model_error.hpp"

#include "tolva/text/quoted_text.hpp"

namespace tolva {

void ModelError::render(std::string& out) const {
  struct Renderer {
    std::string& out;
    void operator()(const IoError& e) const {
      out += "Io(";
      e.render(out);
      out += ')';
    }
    void operator()(const JsonError& e) const {
      out += "Json(";
      e.render(out);
      out += ')';
    }
    void operator()(const TensorFileError& e) const {
      // The tensor-file alternative is tagged "SafeTensors", not by its type's name.
      out += "SafeTensors(";
      e.render(out);
      out += ')';
    }
    void operator()(const Invalid& e) const {
      out += "Invalid(";
      append_quoted(out, e.text);
      out += ')';
    }
  };
  std::visit(Renderer{out}, value_);
}

}  // namespace tolva
