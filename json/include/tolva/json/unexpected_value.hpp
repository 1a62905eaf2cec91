#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolva {

// What a type or value failure found in place of the wanted value.
class UnexpectedValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map };

  static UnexpectedValue null() { return UnexpectedValue(Kind::Null); }
  static UnexpectedValue boolean(bool value) {
    UnexpectedValue v(Kind::Bool);
    v.boolean_ = value;
    return v;
  }
  static UnexpectedValue unsigned_integer(std::uint64_t value) {
    UnexpectedValue v(Kind::Unsigned);
    v.unsigned_ = value;
    return v;
  }
  static UnexpectedValue signed_integer(std::int64_t value) {
    UnexpectedValue v(Kind::Signed);
    v.signed_ = value;
    return v;
  }
  static UnexpectedValue floating(double value) {
    UnexpectedValue v(Kind::Float);
    v.float_ = value;
    return v;
  }
  // `text` is only borrowed: describe() must run while it lives.
  static UnexpectedValue string(std::string_view text) {
    UnexpectedValue v(Kind::String);
    v.text_ = text;
    return v;
  }
  static UnexpectedValue sequence() { return UnexpectedValue(Kind::Sequence); }
  static UnexpectedValue map() { return UnexpectedValue(Kind::Map); }

  // "null", "boolean `true`", "integer `5`", "floating point `1.5`",
  // "string \"x\"", "sequence", "map".
  void describe(std::string& out) const;

 private:
  explicit UnexpectedValue(Kind kind) : kind_(kind) {}

  Kind kind_;
  bool boolean_ = false;
  std::uint64_t unsigned_ = 0;
  std::int64_t signed_ = 0;
  double float_ = 0;
  std::string_view text_;
};

// Message texts shared by every typed read.
std::string invalid_type_message(const UnexpectedValue& found, std::string_view expected);
std::string invalid_value_message(const UnexpectedValue& found, std::string_view expected);
std::string invalid_length_message(std::uint64_t length, std::string_view expected);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);

}  // namespace tolva
