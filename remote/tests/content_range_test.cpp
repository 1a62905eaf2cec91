#include "tolva/remote/content_range.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolva {
namespace {

struct RangeCase {
  std::string name;
  std::string value;
  // Besides malformed text, ranges whose last byte is not below the total are refused: "bytes
  // 0-10/10" and "bytes 0-0/0".
  std::optional<ContentRange> expected;  // nothing: refused
};

// Case names are enough in test listings.
void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }

class ContentRangeTest : public testing::TestWithParam<RangeCase> {};

TEST_P(ContentRangeTest, ParsesOrRefuses) {
  const RangeCase& c = GetParam();
  const auto parsed = parse_content_range(c.value);
  if (c.expected) {
    // The streamed message is only built when the assertion fails, so parsed.error() is read only
    // when there is an error to read.
    ASSERT_TRUE(parsed.has_value()) << c.value << ": " << parsed.error();
    EXPECT_EQ(*parsed, *c.expected);
  } else {
    ASSERT_FALSE(parsed.has_value()) << c.value;
    // A refusal must always explain itself with a non-empty message.
    EXPECT_FALSE(parsed.error().empty());
  }
}

using Span = ContentRange::Span;
// 18446744073709551615: "LargestNumbers" ends its span at kMax - 1 so the last byte stays below
// the total, and "Overflow" writes kMax + 1, which must be refused rather than wrap around.
constexpr std::uint64_t kMax = UINT64_MAX;

// The last argument names each instance after its case, so a failure shows as
// ParsesOrRefuses/EndsAtTotal.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentRangeTest,
    testing::Values(
        RangeCase{"Whole", "bytes 0-262143/1000000", ContentRange{Span{0, 262143}, 1000000}},
        RangeCase{"LastByte", "bytes 999-999/1000", ContentRange{Span{999, 999}, 1000}},
        RangeCase{"UnknownTotal", "bytes 10-19/*", ContentRange{Span{10, 19}, std::nullopt}},
        RangeCase{"Unsatisfied", "bytes */1234", ContentRange{std::nullopt, 1234}},
        RangeCase{"UnitAnyCase", "Bytes 0-0/1", ContentRange{Span{0, 0}, 1}},
        RangeCase{"WhiteSpaceAround", " \tbytes 0-1/2 \t", ContentRange{Span{0, 1}, 2}},
        RangeCase{"SeveralSpacesAfterUnit", "bytes   0-1/2", ContentRange{Span{0, 1}, 2}},
        RangeCase{"LargestNumbers", "bytes 0-18446744073709551614/18446744073709551615",
                  ContentRange{Span{0, kMax - 1}, kMax}},
        RangeCase{"Empty", "", std::nullopt}, RangeCase{"OtherUnit", "items 0-1/2", std::nullopt},
        RangeCase{"NoSpace", "bytes0-1/2", std::nullopt}, RangeCase{"UnitPrefixOnly", "byte", std::nullopt},
        RangeCase{"NoTotal", "bytes 0-1", std::nullopt}, RangeCase{"NoLast", "bytes 0-/2", std::nullopt},
        RangeCase{"NoFirst", "bytes -1/2", std::nullopt}, RangeCase{"Negative", "bytes -1-1/2", std::nullopt},
        RangeCase{"Backwards", "bytes 5-4/10", std::nullopt}, RangeCase{"EndsAtTotal", "bytes 0-10/10", std::nullopt},
        RangeCase{"EmptyFile", "bytes 0-0/0", std::nullopt},
        RangeCase{"Overflow", "bytes 0-1/18446744073709551616", std::nullopt},
        RangeCase{"OverflowFirst", "bytes 99999999999999999999-1/2", std::nullopt},
        RangeCase{"TrailingText", "bytes 0-1/2x", std::nullopt},
        RangeCase{"TrailingAfterStar", "bytes 0-1/*x", std::nullopt},
        RangeCase{"StarWithoutTotal", "bytes */*", std::nullopt},
        RangeCase{"StarWithoutSlash", "bytes *", std::nullopt}, RangeCase{"SignedNumber", "bytes +0-1/2", std::nullopt},
        RangeCase{"SpaceInside", "bytes 0 - 1/2", std::nullopt},
        RangeCase{"TwoRanges", "bytes 0-1,3-4/10", std::nullopt}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tolva
