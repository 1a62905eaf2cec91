/*
 * Builds the text of deserialization error messages. UnexpectedValue::describe appends a phrase
 * that names what was found and, for scalars and strings, its value. invalid_type_message and
 * invalid_value_message place that phrase between a fixed prefix and the caller's description of
 * what was expected. The length, missing-field and duplicate-field messages take only a number or
 * a key.
 */
#include "tolva/json/unexpected_value.hpp"

#include "tolva/json/float_text.hpp"
#include "tolva/text/quoted_text.hpp"

namespace tolva {

// Appends to `out` without clearing it, and kind_ picks the member that holds the value; for
// example, Kind::Signed holding -768 appends integer `-768`.
void UnexpectedValue::describe(std::string& out) const {
  switch (kind_) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += boolean_ ? "boolean `true`" : "boolean `false`";
      return;
    case Kind::Unsigned:
      out += "integer `" + std::to_string(unsigned_) + '`';
      return;
    case Kind::Signed:
      out += "integer `" + std::to_string(signed_) + '`';
      return;
    case Kind::Float:
      out += "floating point `";
      append_float_text(out, float_);
      out += '`';
      return;
    // append_quoted escapes the text as well as quoting it, so a NUL inside the string shows up as
    // an escape rather than a raw byte.
    case Kind::String:
      out += "string ";
      append_quoted(out, text_);
      return;
    case Kind::Sequence:
      out += "sequence";
      return;
    case Kind::Map:
      out += "map";
      return;
  }
}

std::string invalid_type_message(const UnexpectedValue& found, std::string_view expected) {
  std::string out = "invalid type: ";
  found.describe(out);
  out += ", expected ";
  out += expected;
  return out;
}

// Differs from invalid_type_message only in its prefix; the reader uses it when the kind is right
// but the value is not, such as a negative integer where a u64 is expected.
std::string invalid_value_message(const UnexpectedValue& found, std::string_view expected) {
  std::string out = "invalid value: ";
  found.describe(out);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length_message(std::uint64_t length, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(length) + ", expected ";
  out += expected;
  return out;
}

std::string missing_field_message(std::string_view key) {
  std::string out = "missing field `";
  out += key;
  out += '`';
  return out;
}

std::string duplicate_field_message(std::string_view key) {
  std::string out = "duplicate field `";
  out += key;
  out += '`';
  return out;
}

}  // namespace tolva
