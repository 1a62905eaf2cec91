#pragma once

#include <string>
#include <string_view>

namespace tolva {

// Appends `utf8` between double quotes with backslash escapes: \" \\ \0 \t \n \r,
// and \u{h} (lower-case hexadecimal) for control, format, surrogate, private-use,
// unassigned and separator characters other than the space, and for combining
// characters (Grapheme_Extend) wherever they stand. All else is copied as is.
// Each maximal invalid UTF-8 subpart is written as \u{fffd}, so the output is
// always valid UTF-8 and a single line.
void append_quoted(std::string& out, std::string_view utf8);

// The quoted form of `utf8`, as append_quoted writes it. Call it as
// tolva::quoted: for a std::string argument, argument-dependent lookup also
// finds std::quoted, which is the better match and does something else.
std::string quoted(std::string_view utf8);

// Whether the character's Unicode data calls for an escape: general category
// Cc, Cf, Cs, Co, Cn, Zl, Zp or Zs (the space excepted), or Grapheme_Extend.
// NUL, tab, line feed and carriage return qualify but are written with their
// short escapes. Values above U+10FFFF are not characters and qualify too.
bool needs_unicode_escape(char32_t code_point) noexcept;

}  // namespace tolva
