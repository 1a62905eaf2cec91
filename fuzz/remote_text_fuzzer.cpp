// What the HTTP source parses from servers and users: Content-Range and
// Retry-After fields, hub: references and URLs. Any bytes in; every result
// holds its invariants and survives a round trip through its canonical form.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "tolva/remote/content_range.hpp"
#include "tolva/remote/html_page.hpp"
#include "tolva/remote/hub_reference.hpp"
#include "tolva/remote/retry_after.hpp"
#include "tolva/remote/url_text.hpp"

namespace {

using namespace tolva;
using namespace tolva::fuzz;
using namespace std::chrono;

void check_content_range(std::string_view input) {
  const auto parsed = parse_content_range(input);
  // White space around the value never changes the answer.
  const auto padded = parse_content_range(" \t" + std::string(input) + "\t ");
  FUZZ_CHECK(parsed.has_value() == padded.has_value(), std::string(input));
  if (!parsed) {
    // A refusal must carry a non-empty message.
    FUZZ_CHECK(!parsed.error().empty(), std::string(input));
    return;
  }
  FUZZ_CHECK(*parsed == *padded, std::string(input));
  // An accepted value has a span, a total or both.
  FUZZ_CHECK(parsed->span || parsed->total, std::string(input));
  std::string canonical = "bytes ";
  if (parsed->span) {
    FUZZ_CHECK(parsed->span->first <= parsed->span->last, std::string(input));
    // The span must lie inside the total: "bytes 0-9/10" passes this check, while a parse of
    // "bytes 0-10/10" would fail it.
    if (parsed->total) FUZZ_CHECK(parsed->span->last < *parsed->total, std::string(input));
    canonical += std::to_string(parsed->span->first) + "-" + std::to_string(parsed->span->last) + "/" +
                 (parsed->total ? std::to_string(*parsed->total) : "*");
  } else {
    canonical += "*/" + std::to_string(*parsed->total);
  }
  const auto again = parse_content_range(canonical);
  FUZZ_CHECK(again.has_value() && *again == *parsed, canonical);
}

// Renders a time as an IMF-fixdate; kNow, 2026-01-01 at midnight, gives "Thu, 01 Jan 2026 00:00:00
// GMT".
std::string imf_date(sys_seconds when) {
  constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The day's start splits the time into date and time of day; c_encoding counts from Sunday as 0,
  // matching kDays, and months count from 1, hence the minus one.
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss time{when - day};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday{day}.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

void check_retry_after(std::string_view input) {
  // A fixed now makes every run give the same wait.
  constexpr sys_seconds kNow = sys_days{year{2026} / 1 / 1};
  const auto wait = parse_retry_after(input, kNow);
  if (wait) FUZZ_CHECK(wait->count() >= 0, std::string(input));
  const auto date = parse_http_date(input);
  if (!date) return;
  FUZZ_CHECK(wait.has_value(), "a date that is no Retry-After: " + std::string(input));
  // A date after now waits the difference, so kNow plus one hour gives 3600 seconds; a date in the
  // past waits zero.
  FUZZ_CHECK(*wait == (*date > kNow ? *date - kNow : seconds{0}), std::string(input));
  // A second 60 rolls over into the next minute, the same point in time.
  const std::string canonical = imf_date(*date);
  FUZZ_CHECK(parse_http_date(canonical) == date, canonical + " from " + std::string(input));
}

// An accepted reference must satisfy is_hub_reference, have three non-empty parts, and come back
// unchanged from its canonical "hub:organization/name@revision" form.
void check_hub_reference(std::string_view input) {
  const auto parsed = parse_hub_reference(input);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty(), std::string(input));
    return;
  }
  FUZZ_CHECK(is_hub_reference(input), std::string(input));
  FUZZ_CHECK(!parsed->organization.empty() && !parsed->name.empty() && !parsed->revision.empty(), std::string(input));
  const std::string canonical = "hub:" + parsed->organization + "/" + parsed->name + "@" + parsed->revision;
  const auto again = parse_hub_reference(canonical);
  FUZZ_CHECK(again.has_value() && *again == *parsed, canonical);
  const std::string url = hub_file_url("https://hub.example/", *parsed, "config.json");
  FUZZ_CHECK(url.starts_with("https://hub.example/" + parsed->organization + "/" + parsed->name + "/resolve/"), url);
  FUZZ_CHECK(url.ends_with("/config.json"), url);
  // One path segment per part: the revision's slashes are encoded, and
  // nothing in the URL could start a query, a fragment or a new line.
  FUZZ_CHECK(std::count(url.begin(), url.end(), '/') == 7, url);
  // Every byte must be printable ASCII other than space, '?' and '#'.
  for (const char c : url) FUZZ_CHECK(c > 0x20 && c < 0x7F && c != '?' && c != '#', url);
}

// Redaction must be idempotent, drop any query or fragment and never lengthen the text.
void check_urls(std::string_view input) {
  const std::string redacted = redacted_url(input);
  FUZZ_CHECK(redacted_url(redacted) == redacted, redacted);
  FUZZ_CHECK(redacted.find_first_of("?#") == std::string::npos, redacted);
  FUZZ_CHECK(redacted.size() <= input.size(), redacted);
  // Behind a scheme, no credentials are left.
  if (input.starts_with("https://")) {
    // The authority runs from after the scheme to the next slash; with no slash, npos minus 8 is
    // huge, and substr takes the rest of the text.
    const std::string_view authority = std::string_view(redacted).substr(8, redacted.find('/', 8) - 8);
    FUZZ_CHECK(authority.find('@') == std::string_view::npos, redacted);
  }
  // Whatever the input, joining it under the base must keep the base as a prefix and put only
  // printable ASCII without '?' or '#' in the result.
  const std::string joined = file_url("https://host/base", input);
  FUZZ_CHECK(joined.starts_with("https://host/base/"), joined);
  for (const char c : joined) FUZZ_CHECK(c > 0x20 && c < 0x7F && c != '?' && c != '#', joined);
  // Each half of the input serves as one argument, so a 5-byte input gives 2 and 3 bytes; the
  // answer is discarded.
  const std::size_t half = input.size() / 2;
  (void)looks_like_html(input.substr(0, half), input.substr(half));
}

}  // namespace

// All four checks run on the same bytes, one after another, sharing no state.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = as_text(data, size);
  check_content_range(input);
  check_retry_after(input);
  check_hub_reference(input);
  check_urls(input);
  return 0;
}
