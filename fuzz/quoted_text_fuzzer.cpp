// Quoted text: any bytes in, one line of valid UTF-8 out, from which the
// escapes give the input back (its lossy form when the input is not UTF-8).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "reference_utf8.hpp"
#include "tolva/text/quoted_text.hpp"
#include "tolva/text/utf8.hpp"

namespace {

using namespace tolva::fuzz;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Undoes the escapes of a quoted text, checking that each escape is the one
// the writer must use for its character, and that every character written as
// is needs none. Returns the decoded text.
std::string decode_quoted(std::string_view q, bool input_valid) {
  FUZZ_CHECK(q.size() >= 2 && q.front() == '"' && q.back() == '"', std::string(q));
  const std::string_view body = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    FUZZ_CHECK(c != '"', "unescaped quote inside: " + std::string(q));
    if (c != '\\') {
      const ReferenceStep step = reference_step(body, i);
      FUZZ_CHECK(step.valid, "invalid UTF-8 in the output: " + std::string(q));
      FUZZ_CHECK(!tolva::needs_unicode_escape(step.code_point),
                 "character that needs an escape written as is: " + std::string(q));
      out.append(body.substr(i, step.length));
      i += step.length;
      continue;
    }
    FUZZ_CHECK(i + 1 < body.size(), "dangling backslash: " + std::string(q));
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '0': out += '\0'; continue;
      case 't': out += '\t'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 'u': break;
      default: FUZZ_CHECK(false, "unknown escape: " + std::string(q));
    }
    FUZZ_CHECK(i < body.size() && body[i] == '{', "\\u without brace: " + std::string(q));
    ++i;
    const std::size_t digits_begin = i;
    char32_t value = 0;
    while (i < body.size() && is_lower_hex(body[i])) {
      value = value * 16 + static_cast<char32_t>(body[i] <= '9' ? body[i] - '0' : body[i] - 'a' + 10);
      ++i;
      FUZZ_CHECK(i - digits_begin <= 6, "too many hex digits: " + std::string(q));
    }
    const std::size_t digits = i - digits_begin;
    FUZZ_CHECK(digits >= 1 && i < body.size() && body[i] == '}', "malformed \\u{...}: " + std::string(q));
    FUZZ_CHECK(digits == 1 || body[digits_begin] != '0', "leading zero in \\u{...}: " + std::string(q));
    ++i;
    FUZZ_CHECK(value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF), "not a scalar value: " + std::string(q));
    if (value == 0xFFFD && !tolva::needs_unicode_escape(value)) {
      // The stand-in for an invalid subpart: only there when the input had one.
      FUZZ_CHECK(!input_valid, "\\u{fffd} for a valid input: " + std::string(q));
    } else {
      FUZZ_CHECK(tolva::needs_unicode_escape(value), "escape for a character that needs none: " + std::string(q));
      FUZZ_CHECK(value != 0 && value != '\t' && value != '\n' && value != '\r',
                 "\\u{...} where a short escape is due: " + std::string(q));
    }
    reference_append(out, value);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = as_text(data, size);

  // The library's UTF-8 check and lossy decoding agree with the reference.
  const auto reference_error = reference_check(input);
  const auto error = tolva::check_utf8(input);
  FUZZ_CHECK(error.has_value() == reference_error.has_value(), "check_utf8 disagrees on validity");
  if (error) {
    FUZZ_CHECK(error->valid_up_to == reference_error->valid_up_to, "valid_up_to differs");
    FUZZ_CHECK(error->error_len.has_value() == reference_error->error_len.has_value() &&
                   (!error->error_len || *error->error_len == *reference_error->error_len),
               "error_len differs");
  }
  const std::string lossy = tolva::utf8_lossy(input);
  FUZZ_CHECK(lossy == reference_lossy(input), "utf8_lossy differs from the reference");

  // append_quoted appends and leaves what was there.
  std::string out = "prefix";
  tolva::append_quoted(out, input);
  FUZZ_CHECK(out.starts_with("prefix"), out);
  const std::string_view q = std::string_view(out).substr(6);
  FUZZ_CHECK(tolva::quoted(input) == q, "quoted() differs from append_quoted()");

  FUZZ_CHECK(q.find('\n') == std::string_view::npos && q.find('\r') == std::string_view::npos,
             "line break in the output: " + std::string(q));
  FUZZ_CHECK(!reference_check(q).has_value(), "output is not UTF-8");

  const std::string decoded = decode_quoted(q, !reference_error.has_value());
  FUZZ_CHECK(decoded == (reference_error ? lossy : std::string(input)), "decoding does not give the input back: " +
                                                                             std::string(q));
  return 0;
}
