#pragma once

#include <string>
#include <string_view>

#include "tolva/json/json_number.hpp"

namespace tolva {

// Reads any JSON number as the reader classifies it; another value is a type
// failure naming `expected`. A failure has its position when this returns.
template <class Reader>
bool read_json_number(Reader& reader, JsonNumber& number, std::string_view expected) {
  const int b = reader.parse_whitespace();
  if (b == Reader::kFailed) return false;
  if (b == Reader::kEof) return reader.fail_here("EOF while parsing a value");
  bool ok;
  if (b == '-') {
    reader.eat();
    ok = reader.parse_integer(false, number);
  } else if (b >= '0' && b <= '9') {
    ok = reader.parse_integer(true, number);
  } else {
    ok = reader.peek_invalid_type(expected);
  }
  if (!ok) reader.fix_position();
  return ok;
}

// Reads an object, calling `visit_member(key)` for each member with the
// reader after the key; the visitor reads the colon and the value. Any other
// value is a type failure naming `expected`.
template <class Reader, class VisitMember>
bool read_object_members(Reader& reader, std::string_view expected, VisitMember&& visit_member) {
  std::string key;
  return reader.deserialize_map(expected, [&] {
    bool first = true;
    for (;;) {
      bool has = false;
      if (!reader.next_key(first, has, key)) return false;
      if (!has) return true;
      if (!visit_member(key)) return false;
    }
  });
}

}  // namespace tolva
