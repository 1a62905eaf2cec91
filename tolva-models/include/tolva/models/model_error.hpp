#pragma once

#include <string>
#include <variant>

#include "tolva/json/json_error.hpp"
#include "tolva/tensor-file/tensor_file_error.hpp"
#include "tolva/text/io_error.hpp"

namespace tolva {

// The model library's one error type. Lower failures are wrapped unchanged by
// the implicit conversions; the library's own checks make `Invalid` texts.
// Created once, moved up to the command and rendered there: never copied.
class ModelError {
 public:
  struct Invalid {
    std::string text;
  };

  ModelError(IoError error) : value_(error) {}                       // NOLINT: implicit by design
  ModelError(JsonError error) : value_(std::move(error)) {}          // NOLINT
  ModelError(TensorFileError error) : value_(std::move(error)) {}    // NOLINT
  static ModelError invalid(std::string text) { return ModelError(Invalid{std::move(text)}); }

  ModelError(ModelError&&) noexcept = default;
  ModelError& operator=(ModelError&&) noexcept = default;
  ModelError(const ModelError&) = delete;
  ModelError& operator=(const ModelError&) = delete;

  const std::variant<IoError, JsonError, TensorFileError, Invalid>& value() const { return value_; }

  // Io(Os { ... }), Json(Error(...)), SafeTensors(...) or Invalid("..."): one line.
  void render(std::string& out) const;
  std::string to_string() const {
    std::string out;
    render(out);
    return out;
  }

 private:
  explicit ModelError(Invalid invalid) : value_(std::move(invalid)) {}

  std::variant<IoError, JsonError, TensorFileError, Invalid> value_;
};

}  // namespace tolva
