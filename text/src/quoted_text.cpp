#include "tolva/text/quoted_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "unicode_tables.hpp"
#include "utf8_sequence.hpp"

namespace tolva {

namespace {

// How each ASCII byte is written: 0 as itself, 'u' as \u{h}, any other value
// as a backslash followed by that character.
constexpr std::array<char, 128> kAsciiEscapes = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 0x20; ++c) {
    table[c] = 'u';
  }
  table[0x7F] = 'u';
  table['\0'] = '0';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

void append_code_point_escape(std::string& out, char32_t code_point) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits,
                                 static_cast<std::uint32_t>(code_point), 16).ptr;
  out += "\\u{";
  out.append(digits, end);
  out += '}';
}

}  // namespace

bool needs_unicode_escape(char32_t code_point) noexcept {
  if (code_point < 0x80) {
    return kAsciiEscapes[code_point] != 0 && code_point != '"' && code_point != '\\';
  }
  if (code_point > 0x10FFFF) {
    return true;
  }
  const auto ranges = detail::escaped_ranges();
  // The first range that ends at or after the code point is the only candidate.
  const auto it = std::partition_point(ranges.begin(), ranges.end(),
                                       [&](const detail::CodePointRange& r) { return r.last < code_point; });
  return it != ranges.end() && it->first <= code_point;
}

void append_quoted(std::string& out, std::string_view utf8) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t size = utf8.size();
  out.reserve(out.size() + size + 2);
  out += '"';
  std::size_t i = 0;
  while (i < size) {
    // Copy the longest run of ASCII that needs no escape in one go.
    std::size_t run = i;
    while (run < size && bytes[run] < 0x80 && kAsciiEscapes[bytes[run]] == 0) {
      ++run;
    }
    out.append(utf8.data() + i, run - i);
    i = run;
    if (i == size) {
      break;
    }
    if (bytes[i] < 0x80) {
      const char escape = kAsciiEscapes[bytes[i]];
      if (escape == 'u') {
        append_code_point_escape(out, bytes[i]);
      } else {
        out += '\\';
        out += escape;
      }
      ++i;
      continue;
    }
    const detail::Utf8Sequence sequence = detail::read_utf8_sequence(bytes + i, size - i);
    if (sequence.status != detail::Utf8Sequence::Status::Valid) {
      append_code_point_escape(out, 0xFFFD);
    } else if (needs_unicode_escape(sequence.code_point)) {
      append_code_point_escape(out, sequence.code_point);
    } else {
      out.append(utf8.data() + i, sequence.length);
    }
    i += sequence.length;
  }
  out += '"';
}

std::string quoted(std::string_view utf8) {
  std::string out;
  append_quoted(out, utf8);
  return out;
}

}  // namespace tolva
