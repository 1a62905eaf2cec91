#pragma once

#include <cstdint>

#include "tolva/json/unexpected_value.hpp"

namespace tolva {

// A number as the reader classifies it: unsigned or negative 64-bit integer
// when written without fraction and exponent and in range, otherwise a float.
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };

  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;

  // The nearest 64-bit float.
  double to_double() const {
    switch (kind) {
      case Kind::Unsigned:
        return static_cast<double>(unsigned_value);
      case Kind::Signed:
        return static_cast<double>(signed_value);
      case Kind::Float:
        break;
    }
    return float_value;
  }

  UnexpectedValue unexpected() const {
    switch (kind) {
      case Kind::Unsigned:
        return UnexpectedValue::unsigned_integer(unsigned_value);
      case Kind::Signed:
        return UnexpectedValue::signed_integer(signed_value);
      case Kind::Float:
        break;
    }
    return UnexpectedValue::floating(float_value);
  }
};

}  // namespace tolva
