/*
 * Turns a tensor-file error into text: the kind's enumerator spelling, then, when the error
 * carries a UTF-8 error, a JSON error or a name, that payload rendered inside parentheses, e.g.
 * TensorNotFound("x"). Any other payload leaves the kind name alone.
 */
#include "tolva/tensor-file/tensor_file_error.hpp"

#include <string_view>

#include "tolva/text/quoted_text.hpp"

namespace tolva {
namespace {

std::string_view kind_name(TensorFileError::Kind kind) {
  using Kind = TensorFileError::Kind;
  switch (kind) {
    case Kind::HeaderTooSmall: return "HeaderTooSmall";
    case Kind::HeaderTooLarge: return "HeaderTooLarge";
    case Kind::InvalidHeaderLength: return "InvalidHeaderLength";
    case Kind::InvalidHeader: return "InvalidHeader";
    case Kind::InvalidHeaderDeserialization: return "InvalidHeaderDeserialization";
    case Kind::InvalidOffset: return "InvalidOffset";
    case Kind::ValidationOverflow: return "ValidationOverflow";
    case Kind::MisalignedSlice: return "MisalignedSlice";
    case Kind::TensorInvalidInfo: return "TensorInvalidInfo";
    case Kind::MetadataIncompleteBuffer: return "MetadataIncompleteBuffer";
    case Kind::TensorNotFound: return "TensorNotFound";
  }
  // Reached only for a value outside the listed enumerators, such as an integer cast to Kind.
  return "Unknown";
}

}  // namespace

// Appends to `out` without clearing it, so a caller can build one message from several parts.
void TensorFileError::render(std::string& out) const {
  out += kind_name(kind_);
  if (const auto* utf8 = std::get_if<Utf8Error>(&payload_)) {
    out += '(';
    utf8->render(out);
    out += ')';
  } else if (const auto* json = std::get_if<JsonError>(&payload_)) {
    out += '(';
    json->render(out);
    out += ')';
  } else if (const auto* name = std::get_if<std::string>(&payload_)) {
    out += '(';
    append_quoted(out, *name);
    out += ')';
  }
}

}  // namespace tolva
