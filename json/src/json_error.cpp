/*
 * Renders an error as Error("message", line: L, column: C), quoting either the stored message or
 * the short form of the I/O error it holds.
 */
#include "tolva/json/json_error.hpp"

#include "tolva/text/quoted_text.hpp"

namespace tolva {

void JsonError::render(std::string& out) const {
  out += "Error(";
  if (const auto* message = std::get_if<std::string>(&cause_)) {
    append_quoted(out, *message);
  } else {
    std::string short_form;
    std::get<IoError>(cause_).render_short(short_form);
    append_quoted(out, short_form);
  }
  out += ", line: ";
  out += std::to_string(line_);
  out += ", column: ";
  out += std::to_string(column_);
  out += ')';
}

}  // namespace tolva
