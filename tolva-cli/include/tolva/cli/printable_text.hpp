#pragma once

#include <string>
#include <string_view>

namespace tolva::cli {

// Text for a terminal line: invalid UTF-8 becomes U+FFFD, and each byte of a
// control character (C0, DEL, C1) or of a bidirectional override or isolate
// (U+202A to U+202E, U+2066 to U+2069) is written as "\xNN": "\x1b" for ESC,
// "\xc2\x9b" for the one-character CSI U+009B, "\xe2\x80\xae" for U+202E. A
// name or path then cannot break a line, send escape sequences to the
// terminal or reorder the text shown around it, and printf '\xNN' gives its
// bytes back.
std::string printable_text(std::string_view bytes);
// The same, appended to `out` (a report of a million findings makes no string per name).
void append_printable_text(std::string& out, std::string_view bytes);

}  // namespace tolva::cli
