/*
 * Tests the UTF-8 and character-class helpers that filter parsing relies on: validation, decoding
 * the first code point, a Unicode-wide alphanumeric test, and trimming of every kind of white
 * space.
 */
#include "unicode_text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tolva::unicode_detail {
namespace {

TEST(Utf8, AcceptsWellFormedText) {
  // Includes the empty string and the highest code point, U+10FFFF.
  for (std::string_view text : {"", "info", "\u00e9", "\u20ac", "\U0001F600", "\U0010FFFF", "\xed\x9f\xbf"}) {
    EXPECT_TRUE(is_valid_utf8(text)) << text;
  }
}

TEST(Utf8, RejectsMalformedText) {
  for (std::string_view text : {"\x80", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xed\xa0\x80", "\xf0\x80\x80\x80",
                                "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xe2\x82", "a\xc3"}) {
    EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
  }
}

TEST(Utf8, DecodesTheFirstCodePoint) {
  const auto euro = decode_first("\u20acx");
  ASSERT_TRUE(euro.has_value());
  EXPECT_EQ(euro->value, U'\u20ac');
  // The length is in bytes, here three for the euro sign; the trailing x is not read.
  EXPECT_EQ(euro->length, 3u);
  EXPECT_FALSE(decode_first("").has_value());
}

TEST(Alphanumeric, CoversLettersAndDigitsOfAnyScript) {
  // Letters and digits from several scripts, including numerals that are not decimal digits.
  for (char32_t c : {U'a', U'Z', U'0', U'9', U'\u00e9', U'\u0416', U'\u4e2d', U'\u0663', U'\u00b2', U'\u2167',
                     U'\U0001D7CE', U'\u0aa8'}) {
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'-', U'_', U':', U'[', U' ', U'+', U'\u00a7', U'\u2003', U'\U0001F600', U'\0', U'\u00d7'}) {
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
}

TEST(WhiteSpace, TrimsEveryKindAtBothEnds) {
  EXPECT_EQ(trim_white_space(" \t\n\v\f\r info \u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085"),
            "info");
  EXPECT_EQ(trim_white_space("a b"), "a b");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space("\u200b x \u200b"), "\u200b x \u200b");  // zero width space is not white space
  // Invalid bytes are kept as they are and only the surrounding spaces go; an unfinished sequence
  // is left untouched.
  EXPECT_EQ(trim_white_space(" \xff "), "\xff");
  EXPECT_EQ(trim_white_space("\xe2\x80"), "\xe2\x80");
}

}  // namespace
}  // namespace tolva::unicode_detail
