#pragma once

#include <string>
#include <variant>

#include "tolva/json/json_error.hpp"
#include "tolva/text/utf8.hpp"

namespace tolva {

// A failure of the weight file's header parse or of a tensor lookup.
class TensorFileError {
 public:
  enum class Kind : std::uint8_t {
    HeaderTooSmall,
    HeaderTooLarge,
    InvalidHeaderLength,
    InvalidHeader,
    InvalidHeaderDeserialization,
    InvalidOffset,
    ValidationOverflow,
    MisalignedSlice,
    TensorInvalidInfo,
    MetadataIncompleteBuffer,
    TensorNotFound,
  };

  // The kinds without payload.
  explicit TensorFileError(Kind kind) : kind_(kind) {}
  static TensorFileError invalid_header(Utf8Error error) { return TensorFileError(Kind::InvalidHeader, error); }
  static TensorFileError invalid_header_deserialization(JsonError error) {
    return TensorFileError(Kind::InvalidHeaderDeserialization, std::move(error));
  }
  static TensorFileError invalid_offset(std::string name) { return TensorFileError(Kind::InvalidOffset, std::move(name)); }
  static TensorFileError tensor_not_found(std::string name) {
    return TensorFileError(Kind::TensorNotFound, std::move(name));
  }

  Kind kind() const { return kind_; }

  // The kind's name, followed by its payload in parentheses where it has one:
  // HeaderTooSmall, InvalidOffset("name"), InvalidHeader(Utf8Error { ... }).
  void render(std::string& out) const;
  std::string to_string() const {
    std::string out;
    render(out);
    return out;
  }

 private:
  using Payload = std::variant<std::monostate, Utf8Error, JsonError, std::string>;
  TensorFileError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

}  // namespace tolva
