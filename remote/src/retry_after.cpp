/*
 * Reads a Retry-After value, either a count of seconds or an HTTP date, and turns it into a wait
 * measured from a given now. parse_http_date accepts three date forms, built from small take_
 * helpers that each consume their prefix of the text when it matches. A date is rejected when
 * anything is left over after it.
 */
#include "tolva/remote/retry_after.hpp"

#include <array>
#include <limits>

#include "field_text.hpp"

namespace tolva {

namespace {

using namespace field_text;
using namespace std::chrono;

constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes the first listed word the text starts with and stores its position in `index`; when none
// matches, the text is left as it was.
template <std::size_t N>
bool take_word(std::string_view& text, const std::array<std::string_view, N>& words, unsigned& index) {
  for (unsigned i = 0; i < N; ++i) {
    if (text.starts_with(words[i])) {
      text.remove_prefix(words[i].size());
      index = i;
      return true;
    }
  }
  return false;
}

// Exactly `count` digits.
bool take_digits(std::string_view& text, std::size_t count, unsigned& value) {
  if (text.size() < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_digit(text[i])) return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  text.remove_prefix(count);
  return true;
}

bool take_text(std::string_view& text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// HH:MM:SS
bool take_time(std::string_view& text, unsigned& h, unsigned& m, unsigned& s) {
  // Allowing seconds up to 60 lets a leap second through; 23:59:60 then lands on the first second
  // of the next day.
  return take_digits(text, 2, h) && take(text, ':') && take_digits(text, 2, m) && take(text, ':') &&
         take_digits(text, 2, s) && h < 24 && m < 60 && s < 61;
}

std::optional<sys_seconds> to_time(unsigned y, unsigned month_index, unsigned d, unsigned h, unsigned m, unsigned s) {
  // month_index counts from 0, as positions in kMonths do; date.ok() refuses days the month lacks,
  // such as 31 Apr or 29 Feb 1995.
  const year_month_day date{year{static_cast<int>(y)}, month{month_index + 1}, day{d}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{h} + minutes{m} + seconds{s};
}

}  // namespace

std::optional<sys_seconds> parse_http_date(std::string_view value) {
  std::string_view text = trim(value);
  unsigned weekday = 0, month_index = 0, d = 0, y = 0, h = 0, m = 0, s = 0;
  // Long day names are tried first because each begins with its short name: "Sunday, ..." would
  // otherwise match "Sun" and then fail on "day".
  if (take_word(text, kLongDays, weekday)) {
    // Sunday, 06-Nov-94 08:49:37 GMT; a two-digit year before 70 is in this century.
    if (!(take_text(text, ", ") && take_digits(text, 2, d) && take(text, '-') &&
          take_word(text, kMonths, month_index) && take(text, '-') && take_digits(text, 2, y) && take(text, ' ') &&
          take_time(text, h, m, s) && take_text(text, " GMT") && text.empty())) {
      return std::nullopt;
    }
    // 94 becomes 1994, and 05 becomes 2005.
    return to_time(y < 70 ? 2000 + y : 1900 + y, month_index, d, h, m, s);
  }
  if (!take_word(text, kShortDays, weekday)) return std::nullopt;
  if (take(text, ',')) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    if (!(take(text, ' ') && take_digits(text, 2, d) && take(text, ' ') && take_word(text, kMonths, month_index) &&
          take(text, ' ') && take_digits(text, 4, y) && take(text, ' ') && take_time(text, h, m, s) &&
          take_text(text, " GMT") && text.empty())) {
      return std::nullopt;
    }
    return to_time(y, month_index, d, h, m, s);
  }
  // Sun Nov  6 08:49:37 1994
  if (!(take(text, ' ') && take_word(text, kMonths, month_index) && take(text, ' '))) return std::nullopt;
  // In this form a day below 10 is padded with a space rather than a zero: " 6" is read as one
  // digit, "16" as two.
  if (take(text, ' ')) {
    if (!take_digits(text, 1, d)) return std::nullopt;
  } else if (!take_digits(text, 2, d)) {
    return std::nullopt;
  }
  if (!(take(text, ' ') && take_time(text, h, m, s) && take(text, ' ') && take_digits(text, 4, y) && text.empty())) {
    return std::nullopt;
  }
  return to_time(y, month_index, d, h, m, s);
}

std::optional<seconds> parse_retry_after(std::string_view value, sys_seconds now) {
  std::string_view text = trim(value);
  // A leading digit chooses the seconds form. Anything after the number, as in "120s", rejects the
  // value instead of falling through to the date form.
  if (!text.empty() && is_digit(text.front())) {
    bool overflow = false;
    const auto delay = take_number(text, overflow);
    if (!text.empty()) return std::nullopt;
    constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<seconds::rep>::max());
    // A delay too large for seconds::rep saturates at its largest value, so a caller comparing it
    // with a longest wait still sees it as too long.
    if (overflow || *delay > kMost) return seconds{std::numeric_limits<seconds::rep>::max()};
    return seconds{static_cast<seconds::rep>(*delay)};
  }
  const auto date = parse_http_date(text);
  if (!date) return std::nullopt;
  // A date already past gives a wait of zero, never a negative one.
  return *date > now ? *date - now : seconds{0};
}

}  // namespace tolva
