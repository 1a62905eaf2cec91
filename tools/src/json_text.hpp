#pragma once

#include <string>
#include <string_view>

namespace tolva {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the text as a JSON string literal: quotes, backslashes and control
// bytes are escaped, every other byte is copied as it is.
void append_json_string(std::string& out, std::string_view text);

// The text as a JSON string literal, for messages.
std::string json_quoted(std::string_view text);

}  // namespace tolva
