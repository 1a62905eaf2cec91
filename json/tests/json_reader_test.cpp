/*
 * Tests JsonReader over an in-memory span and over a file that FileSource reads in blocks of
 * kBlockSize bytes, expecting the same outcome from each. A value is either skipped with
 * skip_value, which checks only syntax, or read with check_value, which also decodes strings and
 * converts numbers. Either is followed by read_end. The outcome is "ok" or the error rendered by
 * to_string with its line and column. Further tests cover nesting, strings and numbers that
 * straddle file blocks, the string scan at many offsets, number classification and the typed
 * reads.
 */
#include "tolva/json/json_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tolva/json/file_source.hpp"
#include "tolva/json/memory_source.hpp"

namespace tolva {
namespace {

enum class Mode { Ignore, Check };

template <class Source>
std::string read_one_value(JsonReader<Source>& reader, Mode mode) {
  // read_end runs only after the value succeeded, and must then find only whitespace; "{} {}"
  // fails there with trailing characters at column 4.
  const bool ok = (mode == Mode::Ignore ? reader.skip_value() : reader.check_value()) && reader.read_end();
  return ok ? "ok" : reader.take_error().to_string();
}

// With input_is_utf8, set_input_is_utf8 tells the reader that the bytes need no UTF-8 check of
// their own.
std::string read_from_memory(const std::string& text, Mode mode, bool input_is_utf8 = false) {
  JsonReader<MemorySource> reader(MemorySource(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  if (input_is_utf8) reader.set_input_is_utf8();
  return read_one_value(reader, mode);
}

// The same text through a file, read in blocks.
std::string read_from_file(const std::string& text, Mode mode) {
  // mkstemp replaces the six X's with a unique name and opens the file. The name is unlinked as
  // soon as the text is written, so the file is then reachable only through the descriptor.
  char path[] = "/tmp/tolva-json-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  // The write must be whole, and the descriptor is then rewound to offset 0: write leaves it at
  // the end, where the reader would find no input.
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  ::unlink(path);
  JsonReader<FileSource> reader(FileSource{UniqueFd(fd)});
  return read_one_value(reader, mode);
}

// One row of the syntax table. `name` becomes the test's suffix through the lambda that ends
// INSTANTIATE_TEST_SUITE_P.
struct SyntaxCase {
  const char* name;
  std::string text;
  std::string ignored;  // result of skipping the value
  // A row sets this where decoding or conversion finds a fault that skipping does not, such as a
  // lone surrogate escape, invalid UTF-8 or a number out of range.
  std::string checked;  // result of reading it with decoding and conversion ("" = same)
};

// `message` goes in unchanged, so any quote or backslash in it must already be escaped the way
// to_string escapes it.
std::string err(const std::string& message, int line, int column) {
  std::string out = "Error(\"" + message + "\", line: " + std::to_string(line) + ", column: " + std::to_string(column) + ")";
  return out;
}

class SyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

// Every row runs four ways: from memory and from a file, each skipped and checked.
TEST_P(SyntaxTest, SameResultFromMemoryAndFile) {
  const SyntaxCase& c = GetParam();
  const std::string checked = c.checked.empty() ? c.ignored : c.checked;
  EXPECT_EQ(read_from_memory(c.text, Mode::Ignore), c.ignored);
  EXPECT_EQ(read_from_file(c.text, Mode::Ignore), c.ignored);
  EXPECT_EQ(read_from_memory(c.text, Mode::Check), checked);
  EXPECT_EQ(read_from_file(c.text, Mode::Check), checked);
  // Told that its input is UTF-8, a checked read no longer decodes its strings
  // but must fail the same way.
  if (!check_utf8(c.text)) {
    EXPECT_EQ(read_from_memory(c.text, Mode::Check, true), checked);
  }
}

const std::string kControl = "control character (\\\\u0000-\\\\u001F) found while parsing a string";

INSTANTIATE_TEST_SUITE_P(
    Json, SyntaxTest,
    ::testing::Values(
        SyntaxCase{"Empty", "", err("EOF while parsing a value", 1, 0), ""},
        SyntaxCase{"Blank", " \n ", err("EOF while parsing a value", 2, 1), ""},
        SyntaxCase{"Literals", "[null, true, false]", "ok", ""},
        SyntaxCase{"MisspeltLiteral", "[nul1]", err("expected ident", 1, 5), ""},
        SyntaxCase{"LiteralCutShort", "tru", err("EOF while parsing a value", 1, 3), ""},
        SyntaxCase{"LiteralBeforeNewline", "nul\n", err("expected ident", 2, 0), ""},
        SyntaxCase{"Numbers", "[0, -0, 1.5, -2e3, 1E+2, 3e-2, 18446744073709551616, 1e999]", "ok",
                   err("number out of range", 1, 59)},
        SyntaxCase{"LeadingZero", "[01]", err("invalid number", 1, 3), ""},
        SyntaxCase{"MinusWithoutDigits", "[-x]", err("invalid number", 1, 3), ""},
        SyntaxCase{"MinusAtEnd", "-", err("EOF while parsing a value", 1, 1), ""},
        SyntaxCase{"PointWithoutDigits", "[1.]", err("invalid number", 1, 4), ""},
        SyntaxCase{"PointAtEnd", "1.", err("EOF while parsing a value", 1, 2), ""},
        SyntaxCase{"ExponentWithoutDigits", "[1e]", err("invalid number", 1, 4), ""},
        SyntaxCase{"ExponentSignAtEnd", "1e+", err("EOF while parsing a value", 1, 3), ""},
        SyntaxCase{"PlusSign", "[+1]", err("expected value", 1, 2), ""},
        SyntaxCase{"OutOfRangeAtLineEnd", "[1e400\n]", "ok", err("number out of range", 2, 0)},
        SyntaxCase{"ExponentTooLong", "[1e99999999999]", "ok", err("number out of range", 1, 13)},
        SyntaxCase{"TinyExponentIsZero", "[1e-99999999999, 0e99999999999]", "ok", ""},
        SyntaxCase{"Strings", R"(["a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", "ok", ""},
        SyntaxCase{"InvalidEscape", R"(["\x"])", err("invalid escape", 1, 4), ""},
        SyntaxCase{"ShortHexEscape", R"(["\u12g4"])", err("invalid escape", 1, 7), ""},
        SyntaxCase{"RawControlByte", "[\"a\tb\"]", err(kControl, 1, 4), ""},
        SyntaxCase{"RawLineFeedInString", "[\"a\nb\"]", err(kControl, 2, 0), ""},
        SyntaxCase{"StringCutShort", "[\"abc", err("EOF while parsing a string", 1, 5), ""},
        SyntaxCase{"LoneLowSurrogate", R"(["\udc00"])", "ok", err("lone leading surrogate in hex escape", 1, 8)},
        SyntaxCase{"HighSurrogateThenOther", R"(["\ud800\u0041"])", "ok",
                   err("lone leading surrogate in hex escape", 1, 14)},
        SyntaxCase{"HighSurrogateAlone", R"(["\ud800x"])", "ok", err("unexpected end of hex escape", 1, 9)},
        SyntaxCase{"HighSurrogateBackslashOther", R"(["\ud800\n"])", "ok", err("unexpected end of hex escape", 1, 10)},
        SyntaxCase{"InvalidUtf8", "[\"\xff\"]", "ok", err("invalid unicode code point", 1, 4)},
        SyntaxCase{"InvalidUtf8Key", "{\"\xc3\":1}", "ok", err("invalid unicode code point", 1, 4)},
        SyntaxCase{"NestedEmpty", "[[], {}, [[]], {\"a\": {}}]", "ok", ""},
        SyntaxCase{"TrailingCommaArray", "[1,]", err("trailing comma", 1, 4), ""},
        SyntaxCase{"TrailingCommaObject", "{\"a\": 1,}", err("trailing comma", 1, 9), ""},
        SyntaxCase{"MissingComma", "[1 2]", err("expected `,` or `]`", 1, 4), ""},
        SyntaxCase{"MissingMemberComma", "{\"a\": 1 \"b\": 2}", err("expected `,` or `}`", 1, 9), ""},
        SyntaxCase{"MissingColon", "{\"a\" 1}", err("expected `:`", 1, 6), ""},
        SyntaxCase{"KeyNotString", "{1: 2}", err("key must be a string", 1, 2), ""},
        SyntaxCase{"KeyNotStringAfterComma", "{\"a\": 1, 2: 3}", err("key must be a string", 1, 10), ""},
        SyntaxCase{"EofInArray", "[1", err("EOF while parsing a list", 1, 2), ""},
        SyntaxCase{"EofAfterArrayComma", "[1,", err("EOF while parsing a value", 1, 3), ""},
        SyntaxCase{"EofInObject", "{", err("EOF while parsing an object", 1, 1), ""},
        SyntaxCase{"EofBeforeColon", "{\"a\"", err("EOF while parsing an object", 1, 4), ""},
        SyntaxCase{"EofAfterColon", "{\"a\":", err("EOF while parsing a value", 1, 5), ""},
        SyntaxCase{"EofAfterObjectComma", "{\"a\": 1,", err("EOF while parsing a value", 1, 8), ""},
        SyntaxCase{"ClosingBracketAsValue", "]", err("expected value", 1, 1), ""},
        SyntaxCase{"Apostrophe", "['a']", err("expected value", 1, 2), ""},
        SyntaxCase{"ByteOrderMark", "\xef\xbb\xbf{}", err("expected value", 1, 1), ""},
        SyntaxCase{"TrailingCharacters", "{} {}", err("trailing characters", 1, 4), ""},
        SyntaxCase{"TrailingWhitespace", "{}\n  \r\t", "ok", ""},
        SyntaxCase{"CarriageReturnCountsAsColumn", "[\r1 x]", err("expected `,` or `]`", 1, 5), ""},
        SyntaxCase{"MultiByteCharactersCountBytes", "[\"\xc3\xa9\xc3\xa9\" x]", err("expected `,` or `]`", 1, 9), ""}),
    [](const ::testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

// The test expects skipping to close a million nested arrays. The unclosed form fails at column
// 1,000,000, its last bracket.
TEST(JsonReaderTest, SkipsDeepNestingWithoutRecursion) {
  const std::size_t depth = 1'000'000;
  const std::string closed = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(read_from_memory(closed, Mode::Ignore), "ok");
  const std::string open = std::string(depth, '[');
  EXPECT_EQ(read_from_memory(open, Mode::Ignore), err("EOF while parsing a list", 1, 1'000'000));
}

TEST(JsonReaderTest, CheckedValuesStopAtTheNestingLimit) {
  // The 128th open container fails, at its own bracket.
  EXPECT_EQ(read_from_memory(std::string(127, '[') + std::string(127, ']'), Mode::Check), "ok");
  EXPECT_EQ(read_from_memory(std::string(128, '[') + std::string(128, ']'), Mode::Check),
            err("recursion limit exceeded", 1, 128));
  // A million opening brackets fail at the same column 128, so the check stops at the limit
  // instead of running on to the end of input.
  EXPECT_EQ(read_from_memory(std::string(1'000'000, '['), Mode::Check), err("recursion limit exceeded", 1, 128));
}

TEST(JsonReaderTest, SkipsLongStringsAcrossFileBlocks) {
  // The string is skipped without error even though it ends in 0xFF 0xFE: skipping does not check
  // UTF-8.
  std::string text = "[\"" + std::string(10 * 1024 * 1024, 'x') + "\xff\xfe\", 1]";
  EXPECT_EQ(read_from_file(text, Mode::Ignore), "ok");
  std::string bad = "\n[\"" + std::string(FileSource::kBlockSize * 3, 'y') + "\x01\"]";
  EXPECT_EQ(read_from_file(bad, Mode::Ignore), err(kControl, 2, FileSource::kBlockSize * 3 + 3));
}

// A string value read with deserialize_string: the decoded text, or the error.
std::string read_string(const std::string& text, bool input_is_utf8) {
  JsonReader<MemorySource> reader(MemorySource(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  if (input_is_utf8) reader.set_input_is_utf8();
  std::string out;
  // `out` holds the decoded text and is returned only when read_string succeeds.
  return reader.read_string(out, "a string") ? out : reader.take_error().to_string();
}

// Plain string text is scanned several bytes at a time: a quote, backslash or
// control byte must stop the scan at every offset, and bytes that differ from
// those only in their high bit (0xA2, 0xDC, ...) must not.
TEST(JsonReaderTest, StringScanStopsAtEveryOffset) {
  // '!' and '#' neighbour '"', '[' and ']' neighbour '\\', and ' ' is the first byte above the
  // control range. 0xA2 differs from '"' only in its high bit, and 0xDC differs from '\\' the same
  // way, so a scan that ignores the high bit would stop on them.
  const std::string units[] = {" ", "!", "#", "[", "]", "\x7f", "\xc2\xa2", "\xdc\x90", "\xc3\xa9", "~", "A", "\xe2\x80\x9c"};
  std::string prefix;
  // The prefix grows by one to three bytes a step, to about 55 bytes, so the quote, escape or
  // control byte lands at varied offsets past 8, 16 and 32.
  for (std::size_t k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    for (const bool input_is_utf8 : {false, true}) {
      EXPECT_EQ(read_string("\"" + prefix + "\"", input_is_utf8), prefix);
      // An escape in the middle must end the fast scan, and the scan must resume after it with the
      // rest of the prefix.
      EXPECT_EQ(read_string("\"" + prefix + "\\n" + prefix + "\"", input_is_utf8), prefix + "\n" + prefix);
      EXPECT_EQ(read_string("\"" + prefix + "\\\\\"", input_is_utf8), prefix + "\\");
      for (const char control : {'\x01', '\x1f', '\n'}) {
        const std::string text = "\"" + prefix + std::string(1, control) + "\"";
        const int line = control == '\n' ? 2 : 1;
        const int column = control == '\n' ? 0 : static_cast<int>(prefix.size()) + 2;
        EXPECT_EQ(read_string(text, input_is_utf8), err(kControl, line, column));
      }
    }
    prefix += units[k % std::size(units)];
  }
  // Without the caller's word for it, the decoded text is checked as UTF-8.
  EXPECT_EQ(read_string("\"\xc3\xa9\xff\"", false), err("invalid unicode code point", 1, 5));
}

// Digits are taken straight from the current block; a number may still run
// across the end of one file block into the next.
TEST(JsonReaderTest, NumbersAcrossFileBlocks) {
  // The largest u64, one more than it, and a float with a point and an exponent.
  for (const std::string number : {"18446744073709551615", "18446744073709551616", "123.25e1"}) {
    // With `[` at offset kBlockSize - shift, the block boundary falls before the number when shift
    // is 0 or 1. For larger shifts it falls between two of its digits, and at the last shift only
    // the final digit lies in the next block.
    for (std::size_t shift = 0; shift <= number.size(); ++shift) {
      SCOPED_TRACE(number + " at " + std::to_string(shift));
      const std::string text = std::string(FileSource::kBlockSize - shift, ' ') + "[" + number + ", x]";
      // The x follows kBlockSize - shift spaces, `[`, the number, `,` and a space, hence this
      // column. It is reached only if the number was read whole across the boundary.
      const std::string expected = err("expected value", 1, FileSource::kBlockSize - shift + number.size() + 4);
      EXPECT_EQ(read_from_file(text, Mode::Check), expected);
      EXPECT_EQ(read_from_memory(text, Mode::Check), expected);
    }
  }
  // Three digits lie in the first block and seventeen in the next, and the value must still come
  // out exactly.
  const std::string text = std::string(FileSource::kBlockSize - 3, ' ') + "18446744073709551615";
  char path[] = "/tmp/tolva-json-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  ::unlink(path);
  JsonReader<FileSource> reader(FileSource{UniqueFd(fd)});
  std::uint64_t value = 0;
  ASSERT_TRUE(reader.read_u64(value, "u64"));
  EXPECT_EQ(value, 18446744073709551615ull);
}

// Reads one number with the typed reads.
struct NumberCase {
  std::string text;
  JsonNumber::Kind kind;
  std::uint64_t unsigned_value;
  std::int64_t signed_value;
  double float_value;
};

TEST(JsonReaderTest, ClassifiesAndConvertsNumbers) {
  // Integers that fit a u64 are Unsigned and negatives that fit an i64 are Signed. Anything else
  // is Float: overflow either way, -0, a point or an exponent. 1e-400 gives 0.0 instead of an
  // error, and long digit strings round to the nearest double.
  const NumberCase cases[] = {
      {"0", JsonNumber::Kind::Unsigned, 0, 0, 0},
      {"18446744073709551615", JsonNumber::Kind::Unsigned, 18446744073709551615ull, 0, 0},
      {"18446744073709551616", JsonNumber::Kind::Float, 0, 0, 18446744073709551616.0},
      {"-1", JsonNumber::Kind::Signed, 0, -1, 0},
      {"-9223372036854775808", JsonNumber::Kind::Signed, 0, INT64_MIN, 0},
      {"-9223372036854775809", JsonNumber::Kind::Float, 0, 0, -9223372036854775808.0},
      {"-0", JsonNumber::Kind::Float, 0, 0, -0.0},
      {"1.5", JsonNumber::Kind::Float, 0, 0, 1.5},
      {"1e3", JsonNumber::Kind::Float, 0, 0, 1000.0},
      {"0.000001", JsonNumber::Kind::Float, 0, 0, 1e-6},
      {"1e-400", JsonNumber::Kind::Float, 0, 0, 0.0},
      {"123456789012345678901234567890", JsonNumber::Kind::Float, 0, 0, 1.2345678901234568e29},
      {"0.1234567890123456789012345", JsonNumber::Kind::Float, 0, 0, 0.12345678901234568},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    JsonReader<MemorySource> reader(
        MemorySource(std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size())));
    JsonNumber number;
    ASSERT_TRUE(reader.read_number(number, "f64"));
    EXPECT_EQ(number.kind, c.kind);
    EXPECT_EQ(number.unsigned_value, c.unsigned_value);
    EXPECT_EQ(number.signed_value, c.signed_value);
    EXPECT_EQ(number.float_value, c.float_value);
    // EXPECT_EQ finds -0.0 equal to 0.0, so the sign is compared separately for the "-0" case.
    EXPECT_EQ(std::signbit(number.float_value), std::signbit(c.float_value));
  }
}

// A string's error is at its closing quote, as in " \"768\"" at column 6. A number's error is at
// the byte after it, as in "1.5 " at 4 and "-768}" at 5. For a sequence or map the error is at the
// opening bracket, which is not read further.
TEST(JsonReaderTest, TypedReadsNameWhatTheyFound) {
  struct Case {
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      {"768", "768"},
      {" \"768\"", err("invalid type: string \\\"768\\\", expected u64", 1, 6)},
      {"1.5 ", err("invalid type: floating point `1.5`, expected u64", 1, 4)},
      {"-768}", err("invalid value: integer `-768`, expected u64", 1, 5)},
      {"null", err("invalid type: null, expected u64", 1, 4)},
      {"true", err("invalid type: boolean `true`, expected u64", 1, 4)},
      {"false", err("invalid type: boolean `false`, expected u64", 1, 5)},
      {"[1]", err("invalid type: sequence, expected u64", 1, 1)},
      {"{}", err("invalid type: map, expected u64", 1, 1)},
      {"\"a\\u0000\"", err("invalid type: string \\\"a\\\\0\\\", expected u64", 1, 9)},
      {"\"x", err("EOF while parsing a string", 1, 2)},
      {"}", err("expected value", 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonReader<MemorySource> reader(
        MemorySource(std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size())));
    std::uint64_t value = 0;
    const std::string result = reader.read_u64(value, "u64") ? std::to_string(value) : reader.take_error().to_string();
    EXPECT_EQ(result, c.result);
  }
}

// Booleans and objects member by member, with the positions of their failures.
TEST(JsonReaderTest, ReadsBooleansAndObjectMembers) {
  struct Case {
    std::string text;
    std::string result;
  };
  // The returned reader's span points into the case's text, which outlives it.
  const auto reader_of = [](const std::string& text) {
    return JsonReader<MemorySource>(MemorySource(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  };
  const Case flags[] = {
      {" true", "true"},
      {"false", "false"},
      {"tru", err("EOF while parsing a value", 1, 3)},
      {"trxe", err("expected ident", 1, 3)},
      {"null", err("invalid type: null, expected a boolean", 1, 4)},
      {"1", err("invalid type: integer `1`, expected a boolean", 1, 1)},
      {"  ", err("EOF while parsing a value", 1, 2)},
  };
  for (const Case& c : flags) {
    SCOPED_TRACE(c.text);
    auto reader = reader_of(c.text);
    bool value = false;
    // Both literals fail at the first byte that does not fit, and null and numbers are named by
    // describe with the caller's "a boolean".
    const std::string result = reader.read_bool(value, "a boolean") ? (value ? "true" : "false") : reader.take_error().to_string();
    EXPECT_EQ(result, c.result);
  }
  const Case objects[] = {
      {R"({"a": 1, "b": true, "c": [2]})", "a=1 b=true c "},
      {R"({})", ""},
      {R"({"a": 1,})", err("trailing comma", 1, 9)},
      {R"({"a" 1})", err("expected `:`", 1, 6)},
      {R"({"a": "x"})", err("invalid type: string \\\"x\\\", expected u64", 1, 9)},
      {R"([1])", err("invalid type: sequence, expected struct Record", 1, 1)},
  };
  for (const Case& c : objects) {
    SCOPED_TRACE(c.text);
    auto reader = reader_of(c.text);
    std::string seen;
    // The callback gets each key and must read the colon and the value itself. When it returns
    // false, the failing read has already stored the error in the reader.
    const bool ok = reader.read_object("struct Record", [&](const std::string& key) {
      if (!reader.read_colon()) return false;
      seen += key + (key == "c" ? "" : "=");
      if (key == "a") {
        std::uint64_t value = 0;
        if (!reader.read_u64(value, "u64")) return false;
        seen += std::to_string(value);
      } else if (key == "b") {
        bool flag = false;
        if (!reader.read_bool(flag, "a boolean")) return false;
        seen += flag ? "true" : "false";
      } else if (!reader.skip_value()) {
        return false;
      }
      seen += ' ';
      return true;
    });
    // read_end runs only if the object succeeded, and a failure from either is taken from the
    // reader in the same way.
    EXPECT_EQ(ok && reader.read_end() ? seen : reader.take_error().to_string(), c.result);
  }
}

}  // namespace
}  // namespace tolva
