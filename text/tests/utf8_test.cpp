/*
 * Tests UTF-8 checking, lossy repair and encoding. Parameterized cases pin the exact Utf8Error for
 * each kind of malformed sequence. Loops then move failures across every byte offset and alignment
 * to exercise the word-wide ASCII scan, and every scalar value is encoded and checked again. The
 * helpers bad and cut build the two error shapes: a byte count to skip, or none when the input
 * ends inside a sequence.
 */
#include "tolva/text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tolva {
namespace {

using namespace std::string_view_literals;

std::string render(const Utf8Error& error) {
  std::string out;
  error.render(out);
  return out;
}

// An empty optional means valid text, so checks read as check_utf8(x) == kValid.
constexpr std::optional<Utf8Error> kValid = std::nullopt;

Utf8Error bad(std::size_t valid_up_to, std::uint8_t error_len) { return {valid_up_to, error_len}; }
Utf8Error cut(std::size_t valid_up_to) { return {valid_up_to, std::nullopt}; }

struct CheckCase {
  const char* name;
  std::string_view bytes;
  std::optional<Utf8Error> expected;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class Utf8Check : public testing::TestWithParam<CheckCase> {};

TEST_P(Utf8Check, FindsTheFirstFailure) {
  const CheckCase& c = GetParam();
  const std::optional<Utf8Error> actual = check_utf8(c.bytes);
  // On failure the actual result is rendered through Utf8Error::render, or shown as "valid".
  EXPECT_EQ(actual, c.expected) << (actual ? render(*actual) : "valid");
}

// error_len counts the bytes before the wrong one. In WrongThirdOfThree (E2 82 41) the 41 breaks
// the sequence at index 2, giving bad(0, 2). In NewLeadInsideSequence the second F0 is itself a
// bad continuation, so it also gives bad(0, 2). Truncation reports None only when every byte
// present was in range: ab E0 A0 gives cut(2), but ab E0 80 fails at the second byte and gives
// bad(2, 1).
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Check,
    testing::Values(
        CheckCase{"Empty", ""sv, kValid},
        CheckCase{"Ascii", "{\"a\": [1, 2]}\n"sv, kValid},
        CheckCase{"AsciiWithNul", "a\0b"sv, kValid},
        CheckCase{"TwoByteBounds", "\xC2\x80\xDF\xBF"sv, kValid},
        CheckCase{"ThreeByteBounds", "\xE0\xA0\x80\xEF\xBF\xBF"sv, kValid},
        CheckCase{"AroundSurrogates", "\xED\x9F\xBF\xEE\x80\x80"sv, kValid},
        CheckCase{"FourByteBounds", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"sv, kValid},
        CheckCase{"FourByteMiddleLeads", "\xF1\x80\x80\x80\xF3\xBF\xBF\xBF"sv, kValid},
        CheckCase{"Mixed", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"sv, kValid},
        // A byte that cannot start a sequence.
        CheckCase{"LoneContinuation", "\x80"sv, bad(0, 1)},
        CheckCase{"LastContinuation", "\xBF"sv, bad(0, 1)},
        CheckCase{"LeadC0", "\xC0\x80"sv, bad(0, 1)},
        CheckCase{"LeadC1", "\xC1\xBF"sv, bad(0, 1)},
        CheckCase{"LeadF5", "\xF5\x80\x80\x80"sv, bad(0, 1)},
        CheckCase{"LeadFF", "\xFF"sv, bad(0, 1)},
        CheckCase{"InvalidLeadAtEnd", "abc\xF8"sv, bad(3, 1)},
        // Overlongs, surrogates and values above U+10FFFF fail at the second byte.
        CheckCase{"OverlongThreeBytes", "\xE0\x80\x80"sv, bad(0, 1)},
        CheckCase{"OverlongThreeBytesTop", "\xE0\x9F\xBF"sv, bad(0, 1)},
        CheckCase{"OverlongFourBytes", "\xF0\x80\x80\x80"sv, bad(0, 1)},
        CheckCase{"OverlongFourBytesTop", "\xF0\x8F\xBF\xBF"sv, bad(0, 1)},
        CheckCase{"Surrogate", "\xED\xA0\x80"sv, bad(0, 1)},
        CheckCase{"LastSurrogate", "\xED\xBF\xBF"sv, bad(0, 1)},
        CheckCase{"AboveMaximum", "\xF4\x90\x80\x80"sv, bad(0, 1)},
        // A wrong byte later in the sequence.
        CheckCase{"WrongSecondOfTwo", "\xC3\x41"sv, bad(0, 1)},
        CheckCase{"WrongSecondOfThree", "\xE2\xC0\x80"sv, bad(0, 1)},
        CheckCase{"WrongThirdOfThree", "\xE2\x82\x41"sv, bad(0, 2)},
        CheckCase{"WrongThirdAfterE0", "\xE0\xA0\xC0"sv, bad(0, 2)},
        CheckCase{"WrongThirdAfterED", "\xED\x9F\x7F"sv, bad(0, 2)},
        CheckCase{"WrongFourthOfFour", "\xF0\x9F\x98\x41"sv, bad(0, 3)},
        CheckCase{"WrongFourthAfterF4", "\xF4\x8F\xBF\xC0"sv, bad(0, 3)},
        CheckCase{"NewLeadInsideSequence", "\xF0\x9F\xF0\x9F\x98\x80"sv, bad(0, 2)},
        CheckCase{"OffsetAfterMultibyte", "\xC3\xA9\xE2\x82\xAC\xFF"sv, bad(5, 1)},
        // The input ends inside a sequence: None, unless a byte already seen is wrong.
        CheckCase{"EndsAfterLeadE0", "ab\xE0"sv, cut(2)},
        CheckCase{"EndsAfterE0A0", "ab\xE0\xA0"sv, cut(2)},
        CheckCase{"EndsAfterE0WrongSecond", "ab\xE0\x80"sv, bad(2, 1)},
        CheckCase{"EndsAfterF4WrongSecond", "\xF4\x90"sv, bad(0, 1)},
        CheckCase{"EndsAfterEDWrongSecond", "\xED\xA0"sv, bad(0, 1)},
        CheckCase{"EndsAfterF0WrongSecond", "\xF0\x8F"sv, bad(0, 1)}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Every proper prefix of a well-formed multi-byte sequence: at the end of the
// input it is truncated (None); followed by ASCII it is cut short (Some(k)).
TEST(Utf8Check, TruncationAtEveryPosition) {
  // The sequences cover the bounds of each length and the E0, ED, F0 and F4 leads, whose
  // second-byte ranges are narrower.
  const std::string_view sequences[] = {
      "\xC2\x80"sv,         "\xDF\xBF"sv,         "\xE0\xA0\x80"sv,     "\xE2\x82\xAC"sv,
      "\xED\x9F\xBF"sv,     "\xEF\xBF\xBF"sv,     "\xF0\x90\x80\x80"sv, "\xF0\x9F\x98\x80"sv,
      "\xF3\xBF\xBF\xBF"sv, "\xF4\x8F\xBF\xBF"sv,
  };
  for (const std::string_view sequence : sequences) {
    const std::string whole = "xy" + std::string(sequence);
    EXPECT_EQ(check_utf8(whole), kValid);
    // For E2 82 after xy (k = 2), the text alone gives cut(2). Appending z makes z the wrong byte
    // at index 2 of the sequence, so bad(2, 2).
    for (std::size_t k = 1; k < sequence.size(); ++k) {
      const std::string prefix = "xy" + std::string(sequence.substr(0, k));
      EXPECT_EQ(check_utf8(prefix), cut(2)) << testing::PrintToString(prefix);
      EXPECT_EQ(check_utf8(prefix + "z"), bad(2, static_cast<std::uint8_t>(k)))
          << testing::PrintToString(prefix + "z");
    }
  }
}

// The word-at-a-time ASCII scan must stop exactly at the first non-ASCII byte
// wherever it falls relative to word boundaries and to the buffer's alignment.
TEST(Utf8Check, AsciiRunWithBadByteAtEveryOffset) {
  // Each insert lists its error twice: at the very end of the text and followed by ASCII. E2 82 is
  // truncated at the end but gives error_len 2 when a b follows.
  struct Insert {
    std::string_view bytes;
    std::optional<std::uint8_t> error_len;  // at the end of the buffer
    std::optional<std::uint8_t> error_len_inside;  // followed by ASCII
  };
  const Insert inserts[] = {
      {"\xFF"sv, 1, 1},
      {"\x80"sv, 1, 1},
      {"\xE2\x82"sv, std::nullopt, 2},
  };
  for (const Insert& insert : inserts) {
    // start shifts the view 0 to 7 bytes into the string's storage. offset places the insert at
    // every position through two 32-byte blocks and a part block, so the block, word and byte
    // loops of the scan each get to be the one that stops.
    for (std::size_t start = 0; start < 8; ++start) {
      for (std::size_t offset = 0; offset < 80; ++offset) {
        const std::string buffer =
            std::string(start + offset, 'a') + std::string(insert.bytes) + std::string(70, 'b');
        const std::string_view text = std::string_view(buffer).substr(start);
        EXPECT_EQ(check_utf8(text), (Utf8Error{offset, insert.error_len_inside}))
            << "start " << start << " offset " << offset;
        // Cutting the view just after the insert turns the same bytes into the end-of-text case.
        const std::string_view ending = text.substr(0, offset + insert.bytes.size());
        EXPECT_EQ(check_utf8(ending), (Utf8Error{offset, insert.error_len}))
            << "start " << start << " offset " << offset;
      }
    }
  }
}

// Valid multi-byte characters between ASCII runs of 0 to 69 bytes must be passed without losing
// position. The lone C3 then appended must be reported as cut at its own offset.
TEST(Utf8Check, MultibyteCharactersAmidLongAsciiRuns) {
  for (std::size_t offset = 0; offset < 70; ++offset) {
    std::string text = std::string(offset, 'a') + "\xE2\x82\xAC" + std::string(offset, 'b') + "\xC3\xA9";
    EXPECT_EQ(check_utf8(text), kValid) << offset;
    text += std::string(offset, 'c') + "\xC3";
    EXPECT_EQ(check_utf8(text), cut(text.size() - 1)) << offset;
  }
}

TEST(Utf8Error, Renders) {
  EXPECT_EQ(render(bad(5, 1)), "Utf8Error { valid_up_to: 5, error_len: Some(1) }");
  EXPECT_EQ(render(bad(0, 3)), "Utf8Error { valid_up_to: 0, error_len: Some(3) }");
  // An empty error_len prints as None, and valid_up_to prints as a plain decimal.
  EXPECT_EQ(render(cut(100000000)), "Utf8Error { valid_up_to: 100000000, error_len: None }");
}

struct LossyCase {
  const char* name;
  std::string_view input;
  std::string_view expected;
};

void PrintTo(const LossyCase& c, std::ostream* os) { *os << c.name; }

class Utf8Lossy : public testing::TestWithParam<LossyCase> {};

// Each maximal invalid part becomes one U+FFFD. Overlong E0 80 80 yields three, because E0 fails
// at its second byte and each 80 then fails as a lone continuation. AboveMaximum F4 90 80 80
// yields four in the same way. A truncated tail yields one.
TEST_P(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(utf8_lossy(GetParam().input), GetParam().expected);
}

// Spells U+FFFD as its three UTF-8 bytes. Adjacent literals join into one, and the trailing ""sv
// gives the joined literal the sv suffix.
#define FFFD "\xEF\xBF\xBD"
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    testing::Values(LossyCase{"Empty", ""sv, ""sv},
                    LossyCase{"Valid", "caf\xC3\xA9 \xF0\x9F\x98\x80"sv, "caf\xC3\xA9 \xF0\x9F\x98\x80"sv},
                    LossyCase{"InvalidLead", "a\xFF" "b"sv, "a" FFFD "b"sv},
                    LossyCase{"TwoInvalidLeads", "\xFF\xFE"sv, FFFD FFFD ""sv},
                    LossyCase{"TruncatedAtEnd", "a\xF0\x9F\x98"sv, "a" FFFD ""sv},
                    LossyCase{"CutShort", "\xF0\x9F\x98" "a"sv, FFFD "a"sv},
                    LossyCase{"Overlong", "\xE0\x80\x80"sv, FFFD FFFD FFFD ""sv},
                    LossyCase{"Surrogate", "\xED\xA0\x80"sv, FFFD FFFD FFFD ""sv},
                    LossyCase{"AboveMaximum", "\xF4\x90\x80\x80"sv, FFFD FFFD FFFD FFFD ""sv},
                    LossyCase{"CutShortThenTruncated", "\xE2\x82\xC3\xA9\xC3"sv, FFFD "\xC3\xA9" FFFD ""sv}),
    [](const testing::TestParamInfo<LossyCase>& info) { return std::string(info.param.name); });
#undef FFFD

struct EncodeCase {
  char32_t code_point;
  std::string_view expected;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << "U+" << std::hex << static_cast<unsigned>(c.code_point);
}

class AppendUtf8 : public testing::TestWithParam<EncodeCase> {};

TEST_P(AppendUtf8, Encodes) {
  // The leading x checks that append_utf8 adds after existing content rather than replacing it.
  std::string out = "x";
  append_utf8(out, GetParam().code_point);
  EXPECT_EQ(out, std::string("x").append(GetParam().expected));
}

// Cases sit at each length boundary and on both sides of the surrogate gap.
INSTANTIATE_TEST_SUITE_P(
    Bounds, AppendUtf8,
    testing::Values(EncodeCase{0x0, "\0"sv}, EncodeCase{0x7F, "\x7F"sv}, EncodeCase{0x80, "\xC2\x80"sv},
                    EncodeCase{0x7FF, "\xDF\xBF"sv}, EncodeCase{0x800, "\xE0\xA0\x80"sv},
                    EncodeCase{0xD7FF, "\xED\x9F\xBF"sv}, EncodeCase{0xE000, "\xEE\x80\x80"sv},
                    EncodeCase{0xFFFD, "\xEF\xBF\xBD"sv}, EncodeCase{0xFFFF, "\xEF\xBF\xBF"sv},
                    EncodeCase{0x10000, "\xF0\x90\x80\x80"sv}, EncodeCase{0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
                    // No encoding exists for these: the replacement character instead.
                    EncodeCase{0xD800, "\xEF\xBF\xBD"sv}, EncodeCase{0xDFFF, "\xEF\xBF\xBD"sv},
                    EncodeCase{0x110000, "\xEF\xBF\xBD"sv}, EncodeCase{0xFFFFFFFF, "\xEF\xBF\xBD"sv}),
    [](const testing::TestParamInfo<EncodeCase>& info) {
      char name[16];
      // Names such as U10FFFF use uppercase hex; 16 bytes hold the U, up to eight digits and the
      // NUL.
      std::snprintf(name, sizeof name, "U%X", static_cast<unsigned>(info.param.code_point));
      return std::string(name);
    });

// Walks all 1,112,064 scalar values, checking the encoded length and that check_utf8 accepts every
// encoding.
TEST(AppendUtf8, EveryScalarValueEncodesToValidUtf8) {
  std::string out;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    out.clear();
    append_utf8(out, c);
    // Lengths change at 0x80, 0x800 and 0x10000; for example, U+07FF takes 2 bytes and U+0800
    // takes 3.
    const std::size_t expected_size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    ASSERT_EQ(out.size(), expected_size) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(check_utf8(out), kValid) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace tolva
