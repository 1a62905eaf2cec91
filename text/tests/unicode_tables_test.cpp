// Checks the generated tables, and quoting through them, against ICU for every
// code point.

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdio>
#include <string>

#include "tolva/text/quoted_text.hpp"
#include "tolva/text/utf8.hpp"
#include "unicode_tables.hpp"

namespace tolva {
namespace {

// Reference rule built from ICU. Grapheme extenders such as combining accents are escaped. So are
// controls, format, surrogate, private-use and unassigned characters, line and paragraph
// separators, and every space separator except the plain space.
bool icu_escaped(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
    return true;
  }
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != 0x20;
    default:
      return false;
  }
}

std::string hex(char32_t c) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(c));
  return digits;
}

class UnicodeTables : public testing::Test {
 protected:
  // The tables and ICU must come from one Unicode version; otherwise the checks for each code
  // point would fail on characters that are new in either one.
  void SetUp() override {
    UVersionInfo unicode;
    u_getUnicodeVersion(unicode);
    char version[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(unicode, version);
    ASSERT_EQ(detail::unicode_tables_version(), version)
        << "the tables come from another Unicode version than this ICU; rebuild the target "
           "tolva_text_regenerate_unicode_tables";
  }
};

TEST_F(UnicodeTables, RangesAreSortedDisjointAndMerged) {
  const auto ranges = detail::escaped_ranges();
  ASSERT_FALSE(ranges.empty());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last) << i;
    EXPECT_LE(ranges[i].last, 0x10FFFFu) << i;
    if (i > 0) {
      // Each first must exceed the previous last by more than one. So ranges that touch must be
      // merged, and only one range can end at or after a given code point while starting before
      // it.
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i;
    }
  }
}

TEST_F(UnicodeTables, PredicateMatchesIcuForEveryCodePoint) {
  int mismatches = 0;
  // Stops after ten mismatches, so a stale table does not flood the log with failures.
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
    const bool expected = icu_escaped(c);
    if (needs_unicode_escape(static_cast<char32_t>(c)) != expected) {
      ++mismatches;
      ADD_FAILURE() << "U+" << hex(c) << " expected " << expected;
    }
  }
}

TEST_F(UnicodeTables, QuotingMatchesIcuForEveryCharacter) {
  std::string text;
  int mismatches = 0;
  for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c == 0 || c == '\t' || c == '\n' || c == '\r' || c == '"' ||
        c == '\\') {
      continue;  // surrogates cannot be encoded; the short escapes have their own tests
    }
    text.clear();
    append_utf8(text, static_cast<char32_t>(c));
    const std::string expected = icu_escaped(c) ? "\"\\u{" + hex(c) + "}\"" : "\"" + text + "\"";
    if (tolva::quoted(text) != expected) {
      ++mismatches;
      ADD_FAILURE() << "U+" << hex(c) << ": " << tolva::quoted(text) << " expected " << expected;
    }
  }
}

}  // namespace
}  // namespace tolva
