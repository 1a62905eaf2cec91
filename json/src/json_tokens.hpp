#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plain_string_scan.hpp"
#include "powers_of_ten.hpp"
#include "tolva/json/json_error.hpp"
#include "tolva/json/json_number.hpp"
#include "tolva/json/unexpected_value.hpp"
#include "tolva/text/utf8.hpp"

namespace tolva {

// The token layer under JsonReader: one pass over a byte source with one
// byte of look-ahead. A failing step returns false (a byte read, kFailed) and
// leaves its JsonError in the reader (take_error()).
//
// Positions: line is 1 + the line feeds read so far, column the bytes read since
// the last line feed. A byte that has been looked at (peeked) counts as read.
// Newlines can only be read one byte at a time, so only the single-byte path
// tracks them; the bulk string scan stops at every byte below 0x20.
//
// Errors made "without position" (line 0) get the current position from
// fix_position(), which the typed reads call as a failure leaves them.
template <class Source>
class JsonTokens {
 public:
  static constexpr int kEof = -1;
  static constexpr int kFailed = -2;

  explicit JsonTokens(Source source) : source_(std::move(source)) {}

  // ---- failure state -------------------------------------------------------

  bool fail(JsonError error) {
    error_.emplace(std::move(error));
    return false;
  }
  bool fail_here(std::string message) { return fail(JsonError(std::move(message), line_, column())); }
  bool fail_without_position(std::string message) { return fail(JsonError::without_position(std::move(message))); }
  JsonError take_error() {
    JsonError error = std::move(*error_);
    error_.reset();
    return error;
  }
  bool has_error() const { return error_.has_value(); }

  // The caller has checked that the whole input is UTF-8 (the weight file's
  // header is checked before it is parsed), so decoded strings, whose escapes
  // always decode to whole characters, need no check of their own.
  void set_input_is_utf8() { input_is_utf8_ = true; }

  // Gives a recorded error without a position the current one.
  void fix_position() {
    if (error_ && !error_->has_position()) error_->set_position(line_, column());
  }

  std::uint64_t line() const { return line_; }
  std::uint64_t column() const { return offset() - line_start_; }

  // ---- bytes ---------------------------------------------------------------

  // The next byte without consuming it, kEof, or kFailed.
  [[nodiscard]] int peek() {
    if (peeked_ == kNone) {
      const int b = pull();
      if (b < 0) return b;
      peeked_ = b;
    }
    return peeked_;
  }
  // Like peek(), with the end of input as byte 0.
  [[nodiscard]] int peek_or_null() {
    const int b = peek();
    return b == kEof ? 0 : b;
  }
  void skip_peeked() { peeked_ = kNone; }
  [[nodiscard]] int next() {
    if (peeked_ != kNone) return std::exchange(peeked_, kNone);
    return pull();
  }

  // Skips JSON whitespace and peeks at the byte after it.
  [[nodiscard]] int skip_whitespace() {
    for (;;) {
      const int b = peek();
      if (b == ' ' || b == '\n' || b == '\t' || b == '\r') {
        skip_peeked();
        continue;
      }
      return b;
    }
  }

  // The rest of a literal after its first letter.
  [[nodiscard]] bool read_literal_rest(std::string_view rest) {
    for (char expected : rest) {
      const int b = next();
      if (b == kFailed) return false;
      if (b == kEof) return fail_here("EOF while parsing a value");
      if (b != static_cast<std::uint8_t>(expected)) return fail_here("expected ident");
    }
    return true;
  }

  // ---- numbers -------------------------------------------------------------

  // A number whose sign has been consumed (the minus sign eaten for a negative one).
  [[nodiscard]] bool read_number_after_sign(bool positive, JsonNumber& out) {
    const int first = next();
    if (first == kFailed) return false;
    if (first == kEof) return fail_here("EOF while parsing a value");
    if (first == '0') {
      const int b = peek_or_null();
      if (b == kFailed) return false;
      if (is_digit(b)) return fail_here("invalid number");
      return read_number_rest(positive, 0, out);
    }
    if (first < '1' || first > '9') return fail_here("invalid number");
    std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
    for (;;) {
      // Digits still in the block are taken straight from it: a digit is never
      // a line feed, so the position needs no other care.
      if (peeked_ == kNone) {
        const std::uint8_t* scan = cur_;
        while (scan < end_ && is_digit(*scan)) {
          const auto digit = static_cast<std::uint64_t>(*scan - '0');
          if (would_overflow(significand, digit)) break;
          significand = significand * 10 + digit;
          ++scan;
        }
        cur_ = scan;
      }
      const int b = peek_or_null();
      if (b == kFailed) return false;
      if (!is_digit(b)) return read_number_rest(positive, significand, out);
      const auto digit = static_cast<std::uint64_t>(b - '0');
      if (would_overflow(significand, digit)) {
        out.kind = JsonNumber::Kind::Float;
        return read_long_integer(positive, significand, out.float_value);
      }
      skip_peeked();
      significand = significand * 10 + digit;
    }
  }

  // Reads a number for its syntax only: no conversion, no range test.
  [[nodiscard]] bool skip_number() {
    const int first = next();
    if (first == kFailed) return false;
    if (first == kEof) return fail_here("EOF while parsing a value");
    if (first == '0') {
      const int b = peek_or_null();
      if (b == kFailed) return false;
      if (is_digit(b)) return fail_here("invalid number");
    } else if (first >= '1' && first <= '9') {
      if (!eat_digits()) return false;
    } else {
      return fail_here("invalid number");
    }
    int b = peek_or_null();
    if (b == kFailed) return false;
    if (b == '.') {
      skip_peeked();
      const int digit = peek();
      if (digit == kFailed) return false;
      if (digit == kEof) return fail_here("EOF while parsing a value");
      if (!is_digit(digit)) return fail_here("invalid number");
      if (!eat_digits()) return false;
      b = peek_or_null();
      if (b == kFailed) return false;
    }
    if (b == 'e' || b == 'E') {
      skip_peeked();
      const int sign = peek_or_null();
      if (sign == kFailed) return false;
      if (sign == '+' || sign == '-') skip_peeked();
      const int digit = next();
      if (digit == kFailed) return false;
      if (digit == kEof) return fail_here("EOF while parsing a value");
      if (!is_digit(digit)) return fail_here("invalid number");
      if (!eat_digits()) return false;
    }
    return true;
  }

  // ---- strings -------------------------------------------------------------

  // What a string read keeps of the text.
  enum class StringText : std::uint8_t {
    Decoded,   // decoded, checked as UTF-8 unless the input is known to be
    Checked,   // only its failures: escapes decoded and dropped, for input known to be UTF-8
    Skipped,   // control bytes and escape syntax only
  };

  // A string whose opening quote has been consumed. The one loop of every
  // string read: plain runs are passed over in bulk, escapes and the closing
  // quote byte by byte.
  template <StringText kText>
  [[nodiscard]] bool read_string_rest(std::string& out) {
    if constexpr (kText == StringText::Decoded) out.clear();
    for (;;) {
      if (peeked_ == kNone) {
        const std::uint8_t* scan = scan_plain_string(cur_, end_);
        if constexpr (kText == StringText::Decoded) {
          out.append(reinterpret_cast<const char*>(cur_), static_cast<std::size_t>(scan - cur_));
        }
        cur_ = scan;
      }
      const int b = next();
      if (b == kFailed) return false;
      if (b == kEof) return fail_here("EOF while parsing a string");
      if (b == '"') {
        if constexpr (kText == StringText::Decoded) {
          // The decoded text must be valid UTF-8 (its \u escapes pair up).
          if (!input_is_utf8_ && check_utf8(out)) return fail_here("invalid unicode code point");
        }
        return true;
      }
      if (b == '\\') {
        if constexpr (kText == StringText::Skipped) {
          if (!skip_escape()) return false;
        } else if constexpr (kText == StringText::Checked) {
          scratch_.clear();
          if (!read_escape(scratch_)) return false;
        } else if (!read_escape(out)) {
          return false;
        }
        continue;
      }
      if (b < 0x20) return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if constexpr (kText == StringText::Decoded) out.push_back(static_cast<char>(b));
    }
  }
  // A string whose opening quote has been consumed, decoded into `out`.
  [[nodiscard]] bool read_string_rest(std::string& out) { return read_string_rest<StringText::Decoded>(out); }

  // ---- structure -----------------------------------------------------------

  // Whether an array has another element; `first` is true before the first.
  [[nodiscard]] bool at_next_element(bool& first, bool& has) { return at_next(false, first, has); }

  // Whether an object has another member; on true with `has`, the key's
  // opening quote is the peeked byte.
  [[nodiscard]] bool at_next_key(bool& first, bool& has) { return at_next(true, first, has); }

  // The next member's key (decoded), or `has` false at the closing brace.
  [[nodiscard]] bool read_next_key(bool& first, bool& has, std::string& key) {
    if (!at_next_key(first, has)) return false;
    if (!has) return true;
    skip_peeked();
    return read_string_rest(key);
  }

  [[nodiscard]] bool read_colon() {
    const int b = skip_whitespace();
    if (b == kFailed) return false;
    if (b == ':') {
      skip_peeked();
      return true;
    }
    if (b == kEof) return fail_here("EOF while parsing an object");
    return fail_here("expected `:`");
  }

  // After a record in array form: the array must close here.
  [[nodiscard]] bool close_array() {
    const int b = skip_whitespace();
    if (b == kFailed) return false;
    if (b == ']') {
      skip_peeked();
      return true;
    }
    if (b == ',') {
      skip_peeked();
      const int after = skip_whitespace();
      if (after == ']') return fail_here("trailing comma");
      if (after == kFailed) error_.reset();
      return fail_here("trailing characters");
    }
    if (b == kEof) return fail_here("EOF while parsing a list");
    return fail_here("trailing characters");
  }

  [[nodiscard]] bool close_object() {
    const int b = skip_whitespace();
    if (b == kFailed) return false;
    if (b == '}') {
      skip_peeked();
      return true;
    }
    if (b == ',') return fail_here("trailing comma");
    if (b == kEof) return fail_here("EOF while parsing an object");
    return fail_here("trailing characters");
  }

  // After the top-level value: only whitespace may follow.
  [[nodiscard]] bool read_end() {
    const int b = skip_whitespace();
    if (b == kFailed) return false;
    if (b != kEof) return fail_here("trailing characters");
    return true;
  }

  // Skips one value of any kind, however deeply it nests, with an explicit
  // stack: strings are not decoded and numbers not converted.
  [[nodiscard]] bool skip_value() { return walk_value(false); }

  // Reads one value of any kind for its syntax, decoding its strings as
  // typed reads do and converting its numbers, with the nesting limit.
  [[nodiscard]] bool check_value() { return walk_value(true); }

  // Nesting limit of checked values: the 128th open container fails.
  [[nodiscard]] bool enter_container() {
    if (--remaining_depth_ == 0) return fail_here("recursion limit exceeded");
    return true;
  }
  void leave_container() { ++remaining_depth_; }

  // Bytes from the start of the input to the read position (peeked byte included).
  std::uint64_t offset() const { return window_offset_ + static_cast<std::uint64_t>(cur_ - window_begin_); }
  // The same without a peeked byte: where the last value read ended.
  std::uint64_t consumed_offset() const { return offset() - (peeked_ >= 0 ? 1 : 0); }

 protected:
  static constexpr int kNone = -3;
  static constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

  static constexpr bool is_digit(int b) { return b >= '0' && b <= '9'; }
  static constexpr bool would_overflow(std::uint64_t value, std::uint64_t digit) {
    return value >= kU64Max / 10 && (value > kU64Max / 10 || digit > kU64Max % 10);
  }


  [[nodiscard]] int pull() {
    if (cur_ == end_ && !refill()) return error_ ? kFailed : kEof;
    const std::uint8_t b = *cur_++;
    if (b == '\n') {
      ++line_;
      line_start_ = offset();
    }
    return b;
  }

  [[nodiscard]] bool refill() {
    if (at_end_) return false;
    auto block = source_.refill();
    if (!block) {
      fail(JsonError(block.error()));
      return false;
    }
    window_offset_ = offset();
    window_begin_ = block->data();
    cur_ = window_begin_;
    end_ = window_begin_ + block->size();
    if (block->empty()) at_end_ = true;
    return !block->empty();
  }

  // Whether an object (`object`) or array goes on after a member or element,
  // or before the first (`first`): past the comma at the next one, `has`
  // false at the closing byte, left unread.
  [[nodiscard]] bool at_next(bool object, bool& first, bool& has) {
    const int close = object ? '}' : ']';
    const int b = skip_whitespace();
    if (b == kFailed) return false;
    if (b == kEof) return fail_here(object ? "EOF while parsing an object" : "EOF while parsing a list");
    if (b == close) {
      has = false;
      return true;
    }
    if (first) {
      first = false;
      if (object && b != '"') return fail_here("key must be a string");
      has = true;
      return true;
    }
    if (b != ',') return fail_here(object ? "expected `,` or `}`" : "expected `,` or `]`");
    skip_peeked();
    const int after = skip_whitespace();
    if (after == kFailed) return false;
    if (object ? after == '"' : after != close && after != kEof) {
      has = true;
      return true;
    }
    if (after == close) return fail_here("trailing comma");
    if (after == kEof) return fail_here("EOF while parsing a value");
    return fail_here("key must be a string");
  }

  [[nodiscard]] bool eat_digits() {
    for (;;) {
      const int b = peek_or_null();
      if (b == kFailed) return false;
      if (!is_digit(b)) return true;
      skip_peeked();
    }
  }

  [[nodiscard]] bool read_number_rest(bool positive, std::uint64_t significand, JsonNumber& out) {
    const int b = peek_or_null();
    if (b == kFailed) return false;
    if (b == '.' || b == 'e' || b == 'E') {
      out.kind = JsonNumber::Kind::Float;
      return b == '.' ? read_fraction(positive, significand, 0, out.float_value)
                      : read_exponent(positive, significand, 0, out.float_value);
    }
    if (positive) {
      out.kind = JsonNumber::Kind::Unsigned;
      out.unsigned_value = significand;
      return true;
    }
    // -0 and magnitudes beyond the signed range are floats.
    if (significand == 0 || significand > std::uint64_t{1} << 63) {
      out.kind = JsonNumber::Kind::Float;
      out.float_value = -static_cast<double>(significand);
      return true;
    }
    out.kind = JsonNumber::Kind::Signed;
    out.signed_value = significand == std::uint64_t{1} << 63 ? INT64_MIN : -static_cast<std::int64_t>(significand);
    return true;
  }

  // Digits beyond the 64-bit significand only shift the decimal exponent.
  [[nodiscard]] bool read_long_integer(bool positive, std::uint64_t significand, double& out) {
    std::int64_t exponent = 0;
    for (;;) {
      const int b = peek_or_null();
      if (b == kFailed) return false;
      if (is_digit(b)) {
        skip_peeked();
        ++exponent;
      } else if (b == '.') {
        return read_fraction(positive, significand, exponent, out);
      } else if (b == 'e' || b == 'E') {
        return read_exponent(positive, significand, exponent, out);
      } else {
        return f64_from_parts(positive, significand, exponent, out);
      }
    }
  }

  [[nodiscard]] bool read_fraction(bool positive, std::uint64_t significand, std::int64_t exponent_before, double& out) {
    skip_peeked();  // the point
    std::int64_t exponent_after = 0;
    for (;;) {
      const int b = peek_or_null();
      if (b == kFailed) return false;
      if (!is_digit(b)) break;
      const auto digit = static_cast<std::uint64_t>(b - '0');
      if (would_overflow(significand, digit)) {
        // Further digits no longer fit and are dropped.
        if (!eat_digits()) return false;
        const int after = peek_or_null();
        if (after == kFailed) return false;
        if (after == 'e' || after == 'E') return read_exponent(positive, significand, exponent_before + exponent_after, out);
        return f64_from_parts(positive, significand, exponent_before + exponent_after, out);
      }
      skip_peeked();
      significand = significand * 10 + digit;
      --exponent_after;
    }
    if (exponent_after == 0) {
      const int b = peek();
      if (b == kFailed) return false;
      return fail_here(b == kEof ? "EOF while parsing a value" : "invalid number");
    }
    const int b = peek_or_null();
    if (b == kFailed) return false;
    if (b == 'e' || b == 'E') return read_exponent(positive, significand, exponent_before + exponent_after, out);
    return f64_from_parts(positive, significand, exponent_before + exponent_after, out);
  }

  [[nodiscard]] bool read_exponent(bool positive, std::uint64_t significand, std::int64_t starting, double& out) {
    skip_peeked();  // e or E
    bool positive_exponent = true;
    const int sign = peek_or_null();
    if (sign == kFailed) return false;
    if (sign == '+') {
      skip_peeked();
    } else if (sign == '-') {
      skip_peeked();
      positive_exponent = false;
    }
    const int first = next();
    if (first == kFailed) return false;
    if (first == kEof) return fail_here("EOF while parsing a value");
    if (!is_digit(first)) return fail_here("invalid number");
    std::int32_t exponent = first - '0';
    constexpr std::int32_t kI32Max = 0x7fffffff;
    for (;;) {
      const int b = peek_or_null();
      if (b == kFailed) return false;
      if (!is_digit(b)) break;
      skip_peeked();
      const int digit = b - '0';
      if (exponent >= kI32Max / 10 && (exponent > kI32Max / 10 || digit > kI32Max % 10)) {
        // An exponent beyond 32 bits: a huge value fails, a tiny one is zero.
        if (significand != 0 && positive_exponent) return fail_here("number out of range");
        if (!eat_digits()) return false;
        out = positive ? 0.0 : -0.0;
        return true;
      }
      exponent = exponent * 10 + digit;
    }
    const std::int64_t total = positive_exponent ? starting + exponent : starting - exponent;
    return f64_from_parts(positive, significand, total, out);
  }

  [[nodiscard]] bool f64_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent, double& out) {
    double value = static_cast<double>(significand);
    for (;;) {
      const std::uint64_t magnitude =
          exponent < 0 ? static_cast<std::uint64_t>(-(exponent + 1)) + 1 : static_cast<std::uint64_t>(exponent);
      if (magnitude < kPowersOfTenCount) {
        if (exponent >= 0) {
          value *= kPowersOfTen[magnitude];
          if (value == __builtin_huge_val()) return fail_here("number out of range");
        } else {
          value /= kPowersOfTen[magnitude];
        }
        break;
      }
      if (value == 0.0) break;
      if (exponent >= 0) return fail_here("number out of range");
      value /= 1e308;
      exponent += 308;
    }
    out = positive ? value : -value;
    return true;
  }

  // An escape after its backslash, for its syntax only: \u needs four hex
  // digits, unpaired surrogates pass.
  [[nodiscard]] bool skip_escape() {
    const int e = next();
    if (e == kFailed) return false;
    if (e == kEof) return fail_here("EOF while parsing a string");
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        return true;
      case 'u': {
        std::uint16_t ignored = 0;
        return decode_hex_escape(ignored);
      }
      default:
        return fail_here("invalid escape");
    }
  }

  [[nodiscard]] bool decode_hex_escape(std::uint16_t& out) {
    std::uint16_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int b = next();
      if (b == kFailed) return false;
      if (b == kEof) return fail_here("EOF while parsing a string");
      int digit;
      if (b >= '0' && b <= '9') {
        digit = b - '0';
      } else if (b >= 'a' && b <= 'f') {
        digit = b - 'a' + 10;
      } else if (b >= 'A' && b <= 'F') {
        digit = b - 'A' + 10;
      } else {
        return fail_here("invalid escape");
      }
      value = static_cast<std::uint16_t>((value << 4) | digit);
    }
    out = value;
    return true;
  }

  [[nodiscard]] bool read_escape(std::string& out) {
    const int b = next();
    if (b == kFailed) return false;
    if (b == kEof) return fail_here("EOF while parsing a string");
    switch (b) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': return read_unicode_escape(out);
      default: return fail_here("invalid escape");
    }
  }

  // \uXXXX, the "\u" consumed; a high surrogate must be followed by an escaped low one.
  [[nodiscard]] bool read_unicode_escape(std::string& out) {
    std::uint16_t high = 0;
    if (!decode_hex_escape(high)) return false;
    if (high >= 0xDC00 && high <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    if (high < 0xD800 || high > 0xDBFF) {
      append_utf8(out, high);
      return true;
    }
    for (char wanted : {'\\', 'u'}) {
      const int b = peek();
      if (b == kFailed) return false;
      if (b == kEof) return fail_here("EOF while parsing a string");
      skip_peeked();
      if (b != wanted) return fail_here("unexpected end of hex escape");
    }
    std::uint16_t low = 0;
    if (!decode_hex_escape(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    append_utf8(out, 0x10000 + ((static_cast<char32_t>(high - 0xD800) << 10) | (low - 0xDC00)));
    return true;
  }

  // One value, iteratively. `checked` decodes strings, converts numbers and
  // applies the nesting limit; otherwise only the syntax is read.
  [[nodiscard]] bool walk_value(bool checked) {
    std::vector<std::uint8_t>& stack = walk_stack_;
    const std::size_t base = stack.size();
    bool ok = walk_value_from(checked, stack, base);
    if (checked) remaining_depth_ += static_cast<int>(stack.size() - base);
    stack.resize(base);
    return ok;
  }

  [[nodiscard]] bool walk_value_from(bool checked, std::vector<std::uint8_t>& stack, std::size_t base) {
    for (;;) {
      // A value starts here.
      int b = skip_whitespace();
      if (b == kFailed) return false;
      if (b == kEof) return fail_here("EOF while parsing a value");
      bool value_done = true;
      switch (b) {
        case 'n':
          skip_peeked();
          if (!read_literal_rest("ull")) return false;
          break;
        case 't':
          skip_peeked();
          if (!read_literal_rest("rue")) return false;
          break;
        case 'f':
          skip_peeked();
          if (!read_literal_rest("alse")) return false;
          break;
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
          const bool positive = b != '-';
          if (!positive) skip_peeked();
          if (checked) {
            JsonNumber number;
            if (!read_number_after_sign(positive, number)) return false;
          } else if (!skip_number()) {
            return false;
          }
          break;
        }
        case '"':
          skip_peeked();
          if (!(checked ? checked_str() : read_string_rest<StringText::Skipped>(scratch_))) return false;
          break;
        case '[':
        case '{': {
          if (checked && !enter_container()) return false;
          skip_peeked();
          stack.push_back(static_cast<std::uint8_t>(b));
          const int inner = skip_whitespace();
          if (inner == kFailed) return false;
          if (b == '[') {
            if (inner == kEof) return fail_here("EOF while parsing a list");
            if (inner != ']') value_done = false;
          } else {
            if (inner == kEof) return fail_here("EOF while parsing an object");
            if (inner != '}') {
              if (inner != '"') return fail_here("key must be a string");
              if (!walk_key(checked)) return false;
              value_done = false;
            }
          }
          break;
        }
        default:
          return fail_here("expected value");
      }
      if (!value_done) continue;

      // After a complete value: close containers until one takes another element.
      for (;;) {
        if (stack.size() == base) return true;
        const bool in_array = stack.back() == '[';
        // An empty container's closing byte is already peeked; so is the next one here.
        const int after = skip_whitespace();
        if (after == kFailed) return false;
        if (after == (in_array ? ']' : '}')) {
          skip_peeked();
          stack.pop_back();
          if (checked) leave_container();
          continue;
        }
        if (after == kEof) return fail_here(in_array ? "EOF while parsing a list" : "EOF while parsing an object");
        if (after != ',') return fail_here(in_array ? "expected `,` or `]`" : "expected `,` or `}`");
        skip_peeked();
        const int next_byte = skip_whitespace();
        if (next_byte == kFailed) return false;
        if (next_byte == (in_array ? ']' : '}')) return fail_here("trailing comma");
        if (next_byte == kEof) return fail_here("EOF while parsing a value");
        if (!in_array) {
          if (next_byte != '"') return fail_here("key must be a string");
          if (!walk_key(checked)) return false;
        }
        break;
      }
    }
  }

  // A string of a checked walk: decoded unless the input is known to be UTF-8,
  // where its failures are all that matters.
  [[nodiscard]] bool checked_str() {
    return input_is_utf8_ ? read_string_rest<StringText::Checked>(scratch_) : read_string_rest(scratch_);
  }

  // A member key at the peeked quote, then its colon.
  [[nodiscard]] bool walk_key(bool checked) {
    skip_peeked();
    if (!(checked ? checked_str() : read_string_rest<StringText::Skipped>(scratch_))) return false;
    return read_colon();
  }

  Source source_;
  const std::uint8_t* window_begin_ = nullptr;
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t window_offset_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t line_start_ = 0;
  int peeked_ = kNone;
  bool at_end_ = false;
  int remaining_depth_ = 128;
  bool input_is_utf8_ = false;
  std::optional<JsonError> error_;
  std::string scratch_;
  std::vector<std::uint8_t> walk_stack_;
};

}  // namespace tolva
