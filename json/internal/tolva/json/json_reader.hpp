#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "json_tokens.hpp"
#include "tolva/json/json_number.hpp"
#include "tolva/json/unexpected_value.hpp"

namespace tolva {

// Reads JSON documents value by value, in one pass over a byte source, with
// the exact position of every failure. Every read returns false on failure
// and leaves its JsonError in the reader (take_error()); a value of another
// type is a failure naming `expected`, the type the caller wanted.
//
// The typical read of an object:
//   reader.read_object("struct Config", [&](const std::string& key) {
//     return reader.read_colon() && (key == "size" ? reader.read_u64(size, "u64") : reader.skip_value());
//   }) && reader.read_end()
template <class Source>
class JsonReader : private JsonTokens<Source> {
  using Tokens = JsonTokens<Source>;

 public:
  using Tokens::kEof;
  using Tokens::kFailed;

  explicit JsonReader(Source source) : Tokens(std::move(source)) {}

  // ---- failures and positions ----------------------------------------------

  using Tokens::fail;
  using Tokens::fail_here;
  // A failure of the value just read: it takes its position from fix_position().
  using Tokens::fail_without_position;
  using Tokens::fix_position;
  using Tokens::has_error;
  using Tokens::take_error;
  // The caller has checked the whole input as UTF-8: strings need no check of their own.
  using Tokens::set_input_is_utf8;
  using Tokens::line;
  using Tokens::column;
  using Tokens::offset;
  using Tokens::consumed_offset;

  // ---- whole values ----------------------------------------------------------

  // An object, calling `member(key)` for each member with the reader after
  // the key; `member` reads the colon and the value.
  template <class Member>
  [[nodiscard]] bool read_object(std::string_view expected, Member&& member) {
    std::string key;
    return read_object_body(expected, [&] {
      bool first = true;
      for (;;) {
        bool has = false;
        if (!read_next_key(first, has, key)) return false;
        if (!has) return true;
        if (!member(key)) return false;
      }
    });
  }

  // An object, `members()` reading everything after its opening brace up to
  // its closing one, which is read even when `members` failed, so that its
  // error takes the position reached there.
  template <class Members>
  [[nodiscard]] bool read_object_body(std::string_view expected, Members&& members) {
    return read_container(expected, false, members, [] { return false; });
  }

  // A record written as an object or as an array: `members()` after the
  // opening brace, `elements()` after the opening bracket, as for an object.
  template <class Members, class Elements>
  [[nodiscard]] bool read_record(std::string_view expected, Members&& members, Elements&& elements) {
    return read_container(expected, true, members, elements);
  }

  // An unsigned integer.
  [[nodiscard]] bool read_u64(std::uint64_t& out, std::string_view expected) {
    JsonNumber number;
    if (!read_number(number, expected)) return false;
    switch (number.kind) {
      case JsonNumber::Kind::Unsigned:
        out = number.unsigned_value;
        return true;
      case JsonNumber::Kind::Signed:
        fail_without_position(invalid_value_message(number.unexpected(), expected));
        break;
      case JsonNumber::Kind::Float:
        fail_without_position(invalid_type_message(number.unexpected(), expected));
        break;
    }
    fix_position();
    return false;
  }

  // Any number, converted to the nearest 64-bit float.
  [[nodiscard]] bool read_f64(double& out, std::string_view expected) {
    JsonNumber number;
    if (!read_number(number, expected)) return false;
    out = number.to_double();
    return true;
  }

  // Any number, converted to the nearest 32-bit float.
  [[nodiscard]] bool read_f32(float& out, std::string_view expected) {
    JsonNumber number;
    if (!read_number(number, expected)) return false;
    switch (number.kind) {
      case JsonNumber::Kind::Unsigned:
        out = static_cast<float>(number.unsigned_value);
        break;
      case JsonNumber::Kind::Signed:
        out = static_cast<float>(number.signed_value);
        break;
      case JsonNumber::Kind::Float:
        out = static_cast<float>(number.float_value);
        break;
    }
    return true;
  }

  // Any number, as the reader classifies it.
  [[nodiscard]] bool read_number(JsonNumber& number, std::string_view expected) {
    const int b = value_start();
    if (b == kFailed) return false;
    bool ok;
    if (b == '-') {
      skip_peeked();
      ok = read_number_after_sign(false, number);
    } else if (Tokens::is_digit(b)) {
      ok = read_number_after_sign(true, number);
    } else {
      ok = fail_wrong_type(expected);
    }
    if (!ok) fix_position();
    return ok;
  }

  // true or false.
  [[nodiscard]] bool read_bool(bool& out, std::string_view expected) {
    const int b = value_start();
    if (b == kFailed) return false;
    if (b == 't' || b == 'f') {
      skip_peeked();
      out = b == 't';
      return read_literal_rest(out ? "rue" : "alse");
    }
    return fail_wrong_type(expected);
  }

  // A string, decoded.
  [[nodiscard]] bool read_string(std::string& out, std::string_view expected) {
    const int b = value_start();
    if (b == kFailed) return false;
    bool ok;
    if (b == '"') {
      skip_peeked();
      ok = read_string_rest(out);
    } else {
      ok = fail_wrong_type(expected);
    }
    if (!ok) fix_position();
    return ok;
  }

  // `null`, read when it is there (`is_null` set); nothing read when another value follows.
  [[nodiscard]] bool read_null(bool& is_null) {
    const int b = skip_whitespace();
    if (b == kFailed) return false;
    is_null = b == 'n';
    if (!is_null) return true;
    skip_peeked();
    return read_literal_rest("ull");
  }

  // One value of any kind, however deeply it nests, for its syntax only:
  // strings are not decoded, numbers not converted.
  using Tokens::skip_value;
  // One value of any kind, its strings decoded and numbers converted as the
  // reads above do, with the nesting limit.
  using Tokens::check_value;
  // After the top-level value: only white space may follow.
  using Tokens::read_end;

  // Fails with the value that starts at the next byte as a value of the wrong
  // type, reading it first so that a malformed value fails with its syntax error.
  [[nodiscard]] bool fail_wrong_type(std::string_view expected) {
    const int b = peek_or_null();
    if (b == kFailed) return false;
    switch (b) {
      case 'n':
        skip_peeked();
        if (!read_literal_rest("ull")) return false;
        fail_without_position(invalid_type_message(UnexpectedValue::null(), expected));
        break;
      case 't':
        skip_peeked();
        if (!read_literal_rest("rue")) return false;
        fail_without_position(invalid_type_message(UnexpectedValue::boolean(true), expected));
        break;
      case 'f':
        skip_peeked();
        if (!read_literal_rest("alse")) return false;
        fail_without_position(invalid_type_message(UnexpectedValue::boolean(false), expected));
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        const bool positive = b != '-';
        if (!positive) skip_peeked();
        JsonNumber number;
        if (!read_number_after_sign(positive, number)) return false;
        fail_without_position(invalid_type_message(number.unexpected(), expected));
        break;
      }
      case '"':
        skip_peeked();
        if (!read_string_rest(Tokens::scratch_)) return false;
        fail_without_position(invalid_type_message(UnexpectedValue::string(Tokens::scratch_), expected));
        break;
      case '[':
        fail_without_position(invalid_type_message(UnexpectedValue::sequence(), expected));
        break;
      case '{':
        fail_without_position(invalid_type_message(UnexpectedValue::map(), expected));
        break;
      default:
        return fail_here("expected value");
    }
    fix_position();
    return false;
  }

  // ---- inside objects and arrays ---------------------------------------------
  // For readers that walk a container themselves (inside read_object_body,
  // read_record, or after its opening byte); `first` is true before the first
  // member or element.

  // The next member's key, decoded, or `has` false at the closing brace (not read).
  using Tokens::read_next_key;
  // Whether another member follows; with `has`, its key's opening quote is the next byte.
  using Tokens::at_next_key;
  // Whether another element follows; without `has`, the closing bracket is the next byte.
  using Tokens::at_next_element;
  // The colon after a key.
  using Tokens::read_colon;

  // ---- bytes -----------------------------------------------------------------

  // Skips white space and returns the next byte unread, kEof or kFailed.
  using Tokens::skip_whitespace;
  // Reads the byte that skip_whitespace returned.
  using Tokens::skip_peeked;
  // A string whose opening quote has been read, decoded.
  [[nodiscard]] bool read_string_rest(std::string& out) { return Tokens::read_string_rest(out); }
  // A number whose minus sign, if any, has been read.
  using Tokens::read_number_after_sign;

 private:
  using Tokens::close_array;
  using Tokens::close_object;
  using Tokens::enter_container;
  using Tokens::leave_container;
  using Tokens::peek_or_null;
  using Tokens::read_literal_rest;

  // White space, then the first byte of a value, unread; kFailed at the end of input too.
  int value_start() {
    const int b = skip_whitespace();
    if (b != kEof) return b;
    fail_here("EOF while parsing a value");
    return kFailed;
  }

  template <class Members, class Elements>
  bool read_container(std::string_view expected, bool accept_array, Members&& members, Elements&& elements) {
    const int b = value_start();
    if (b == kFailed) return false;
    bool ok;
    if (b == '{' || (accept_array && b == '[')) {
      if (!enter_container()) return false;
      skip_peeked();
      ok = b == '{' ? members() : elements();
      ok = close_after(ok, b == '{');
      leave_container();
    } else {
      ok = fail_wrong_type(expected);
    }
    if (!ok) fix_position();
    return ok;
  }

  // Reads the closing bracket or brace after the container's contents; a
  // failure inside them wins over whatever the closing read finds.
  bool close_after(bool read, bool object) {
    if (read) return object ? close_object() : close_array();
    JsonError inner_error = take_error();
    if (!(object ? close_object() : close_array())) Tokens::error_.reset();
    return fail(std::move(inner_error));
  }
};

}  // namespace tolva
