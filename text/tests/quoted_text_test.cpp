/*
 * Tests the quoting of text. Named cases check each kind of character against its expected escape.
 * Random bytes check that the output is always one quoted line of valid UTF-8.
 * needs_unicode_escape is probed at its boundaries. Every named case goes through both quoted and
 * append_quoted, so the two entry points must agree.
 */
#include "tolva/text/quoted_text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "tolva/text/utf8.hpp"

namespace tolva {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  const char* name;
  std::string_view input;
  std::string_view expected;  // without the surrounding quotes
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class Quoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quoting, WritesEachCharacterByTheTable) {
  const QuoteCase& c = GetParam();
  std::string expected = "\"";
  // append returns the string itself, so push_back adds the closing quote to the same object.
  expected.append(c.expected).push_back('"');
  EXPECT_EQ(tolva::quoted(c.input), expected);

  // append_quoted adds to what is already there.
  std::string out = "prefix:";
  append_quoted(out, c.input);
  EXPECT_EQ(out, "prefix:" + expected);
}

// In NonBreakingSpace, ZeroWidthJoinerEscaped and InvalidLead the literal is split because a hex
// escape is greedy: "\xA0b" would read as one escape. Malformed input gives one U+FFFD per skipped
// part. In OverlongTwoBytes, C0 is a bad lead and 80 a lone continuation, so there are two. In
// TruncatedBeforeAscii, F0 9F 98 gives only one. In WrongThirdByte, E2 82 gives one, and the quote
// after it is still escaped.
INSTANTIATE_TEST_SUITE_P(
    Characters, Quoting,
    testing::Values(
        QuoteCase{"Empty", ""sv, ""sv},
        QuoteCase{"PlainAscii", "patch projection is empty"sv, "patch projection is empty"sv},
        QuoteCase{"AllPrintableAscii", " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"sv,
                  " !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"sv},
        QuoteCase{"DoubleQuote", "say \"x\""sv, R"(say \"x\")"sv},
        QuoteCase{"Backslash", "a\\b"sv, R"(a\\b)"sv},
        QuoteCase{"LineFeed", "one\ntwo"sv, R"(one\ntwo)"sv},
        QuoteCase{"Tab", "a\tb"sv, R"(a\tb)"sv},
        QuoteCase{"CarriageReturn", "a\r\n"sv, R"(a\r\n)"sv},
        QuoteCase{"Nul", "a\0b"sv, R"(a\0b)"sv},
        QuoteCase{"OtherControls", "\x01\x1b\x1f\x7f"sv, R"(\u{1}\u{1b}\u{1f}\u{7f})"sv},
        QuoteCase{"C1Control", "\xC2\x85"sv, R"(\u{85})"sv},
        QuoteCase{"CombiningAccentAfterLetter", "e\xCC\x81"sv, R"(e\u{301})"sv},
        QuoteCase{"CombiningAccentAtStart", "\xCC\x81x"sv, R"(\u{301}x)"sv},
        QuoteCase{"NonBreakingSpace", "a\xC2\xA0" "b"sv, R"(a\u{a0}b)"sv},
        QuoteCase{"IdeographicSpace", "\xE3\x80\x80"sv, R"(\u{3000})"sv},
        QuoteCase{"ZeroWidthSpace", "\xE2\x80\x8B"sv, R"(\u{200b})"sv},
        QuoteCase{"SoftHyphen", "\xC2\xAD"sv, R"(\u{ad})"sv},
        QuoteCase{"ByteOrderMark", "\xEF\xBB\xBF"sv, R"(\u{feff})"sv},
        QuoteCase{"LineSeparator", "\xE2\x80\xA8"sv, R"(\u{2028})"sv},
        QuoteCase{"ParagraphSeparator", "\xE2\x80\xA9"sv, R"(\u{2029})"sv},
        QuoteCase{"UnassignedInBmp", "\xCD\xB8"sv, R"(\u{378})"sv},
        QuoteCase{"UnassignedPlane", "\xF1\x90\x80\x80"sv, R"(\u{50000})"sv},
        QuoteCase{"Noncharacter", "\xF4\x8F\xBF\xBF"sv, R"(\u{10ffff})"sv},
        QuoteCase{"PrivateUse", "\xEE\x80\x80"sv, R"(\u{e000})"sv},
        QuoteCase{"SupplementaryPrivateUse", "\xF3\xB0\x80\x80"sv, R"(\u{f0000})"sv},
        QuoteCase{"ApostropheKept", "it's"sv, "it's"sv},
        QuoteCase{"NonAsciiLettersKept", "caf\xC3\xA9 \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC"sv,
                  "caf\xC3\xA9 \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC"sv},
        QuoteCase{"PrecomposedLetterKept", "\xC3\xA9"sv, "\xC3\xA9"sv},
        QuoteCase{"EmojiKept", "\xF0\x9F\x98\x80"sv, "\xF0\x9F\x98\x80"sv},
        QuoteCase{"VariationSelectorEscaped", "\xE2\x9D\xA4\xEF\xB8\x8F"sv, "\xE2\x9D\xA4\\u{fe0f}"sv},
        QuoteCase{"ZeroWidthJoinerEscaped", "a\xE2\x80\x8D" "b"sv, R"(a\u{200d}b)"sv},
        QuoteCase{"ReplacementCharacterKept", "\xEF\xBF\xBD"sv, "\xEF\xBF\xBD"sv},
        QuoteCase{"InvalidLead", "a\xFF" "b"sv, R"(a\u{fffd}b)"sv},
        QuoteCase{"LoneContinuation", "\x80"sv, R"(\u{fffd})"sv},
        QuoteCase{"TruncatedAtEnd", "a\xF0\x9F\x98"sv, R"(a\u{fffd})"sv},
        QuoteCase{"TruncatedBeforeAscii", "\xF0\x9F\x98" "a"sv, R"(\u{fffd}a)"sv},
        QuoteCase{"OverlongTwoBytes", "\xC0\x80"sv, R"(\u{fffd}\u{fffd})"sv},
        QuoteCase{"OverlongThreeBytes", "\xE0\x80\x80"sv, R"(\u{fffd}\u{fffd}\u{fffd})"sv},
        QuoteCase{"Surrogate", "\xED\xA0\x80"sv, R"(\u{fffd}\u{fffd}\u{fffd})"sv},
        QuoteCase{"WrongThirdByte", "\xE2\x82" "\""sv, R"(\u{fffd}\")"sv},
        QuoteCase{"EscapesAmidLongRun", "0123456789abcdef\n0123456789abcdef\\0123456789"sv,
                  R"(0123456789abcdef\n0123456789abcdef\\0123456789)"sv}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

// Random inputs of up to 40 bytes come from a fixed seed, so a failure repeats. Each output must
// be valid UTF-8, start and end with a quote, hold no byte below 0x20 and no 0x7F inside, and put
// a backslash before every inner quote.
TEST(Quoting, OutputIsOneLineOfValidUtf8ForAnyBytes) {
  std::mt19937 random(20240229);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 20000; ++round) {
    std::string input(length(random), '\0');
    for (char& b : input) {
      b = static_cast<char>(byte(random));
    }
    const std::string out = tolva::quoted(input);
    ASSERT_FALSE(check_utf8(out).has_value()) << testing::PrintToString(input);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), '"');
    EXPECT_EQ(out.back(), '"');
    // Only the inner bytes are checked; the quotes at both ends are asserted above.
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
      const auto c = static_cast<unsigned char>(out[i]);
      // Bytes of multi-byte characters are 0x80 or above, so this test catches raw ASCII controls
      // only.
      ASSERT_TRUE(c >= 0x20 && c != 0x7F) << testing::PrintToString(input);
      if (c == '"') {
        ASSERT_EQ(out[i - 1], '\\') << testing::PrintToString(input);
      }
    }
  }
}

// The sample mixes a long ASCII run with two-, three- and four-byte characters that the table
// leaves alone.
TEST(Quoting, ValidUtf8WithoutEscapesIsCopied) {
  // Valid text keeps every character that needs no escape, byte for byte.
  const std::string text = "vision_model.encoder.layers.11.mlp.fc2.weight \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(tolva::quoted(text), "\"" + text + "\"");
}

// Quote and backslash report false, while NUL and newline report true because the table marks
// them, even though append_quoted writes them as \0 and \n.
TEST(Quoting, UnicodeEscapePredicate) {
  EXPECT_TRUE(needs_unicode_escape(0x00));
  EXPECT_TRUE(needs_unicode_escape(0x0A));
  EXPECT_TRUE(needs_unicode_escape(0x7F));
  EXPECT_FALSE(needs_unicode_escape(U' '));
  EXPECT_FALSE(needs_unicode_escape(U'"'));
  EXPECT_FALSE(needs_unicode_escape(U'\\'));
  EXPECT_FALSE(needs_unicode_escape(U'a'));
  EXPECT_TRUE(needs_unicode_escape(0xA0));
  EXPECT_TRUE(needs_unicode_escape(0x301));
  EXPECT_FALSE(needs_unicode_escape(0xE9));
  // Surrogates, which valid UTF-8 never yields, still get an answer. Values above U+10FFFF are
  // answered without consulting the table.
  EXPECT_TRUE(needs_unicode_escape(0xD800));
  EXPECT_TRUE(needs_unicode_escape(0x10FFFF));
  EXPECT_TRUE(needs_unicode_escape(0x110000));
  EXPECT_TRUE(needs_unicode_escape(0xFFFFFFFF));
}

}  // namespace
}  // namespace tolva
