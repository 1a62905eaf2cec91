#include "tolva/remote/retry_after.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolva {
namespace {

using namespace std::chrono;

// 1994-11-06 08:49:37 UTC, the date of the examples.
constexpr sys_seconds kExampleDate = sys_days{year{1994} / November / 6} + hours{8} + minutes{49} + seconds{37};

struct RetryCase {
  std::string name;
  std::string value;
  std::optional<seconds> expected;  // nothing: not a Retry-After value
};

// Case names are enough in test listings.
void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.name; }

class RetryAfterTest : public testing::TestWithParam<RetryCase> {};

TEST_P(RetryAfterTest, GivesTheWait) {
  const RetryCase& c = GetParam();
  // "now" is one minute before the example date.
  EXPECT_EQ(parse_retry_after(c.value, kExampleDate - seconds{60}), c.expected) << c.value;
}

constexpr auto kMostSeconds = seconds{std::numeric_limits<seconds::rep>::max()};

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfterTest,
    testing::Values(RetryCase{"Seconds", "120", seconds{120}}, RetryCase{"Zero", "0", seconds{0}},
                    RetryCase{"WhiteSpace", " 5\t", seconds{5}},
                    RetryCase{"HugeDelayClamped", "99999999999999999999999", kMostSeconds},
                    RetryCase{"ImfDate", "Sun, 06 Nov 1994 08:49:37 GMT", seconds{60}},
                    RetryCase{"Rfc850Date", "Sunday, 06-Nov-94 08:49:37 GMT", seconds{60}},
                    RetryCase{"AsctimeDate", "Sun Nov  6 08:49:37 1994", seconds{60}},
                    RetryCase{"AsctimeTwoDigitDay", "Sun Nov 16 08:49:37 1994", seconds{60 + 10 * 86400}},
                    RetryCase{"PastDate", "Sat, 05 Nov 1994 08:49:37 GMT", seconds{0}},
                    RetryCase{"Empty", "", std::nullopt}, RetryCase{"Negative", "-5", std::nullopt},
                    RetryCase{"Fraction", "1.5", std::nullopt}, RetryCase{"TrailingText", "5s", std::nullopt},
                    RetryCase{"NoZone", "Sun, 06 Nov 1994 08:49:37", std::nullopt},
                    RetryCase{"OtherZone", "Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
                    RetryCase{"Hour24", "Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
                    RetryCase{"February30", "Wed, 30 Feb 2000 00:00:00 GMT", std::nullopt},
                    RetryCase{"UnknownMonth", "Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
                    RetryCase{"UnknownDay", "Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
                    RetryCase{"OneDigitDay", "Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
                    RetryCase{"Truncated", "Sun, 06 Nov 19", std::nullopt}),
    [](const testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

TEST(HttpDateTest, TwoDigitYearsBefore70AreThisCentury) {
  EXPECT_EQ(parse_http_date("Monday, 01-Jan-24 00:00:00 GMT"), sys_seconds{sys_days{year{2024} / January / 1}});
  EXPECT_EQ(parse_http_date("Thursday, 01-Jan-70 00:00:00 GMT"), sys_seconds{sys_days{year{1970} / January / 1}});
}

TEST(HttpDateTest, LeapDay) {
  EXPECT_EQ(parse_http_date("Tue, 29 Feb 2028 12:00:00 GMT"),
            sys_seconds{sys_days{year{2028} / February / 29} + hours{12}});
  EXPECT_EQ(parse_http_date("Thu, 29 Feb 2027 12:00:00 GMT"), std::nullopt);
}

}  // namespace
}  // namespace tolva
