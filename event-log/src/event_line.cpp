/*
 * Builds one event line in a caller's string. It starts with the time as a UTC calendar timestamp
 * with microseconds, computed from seconds since 1970 with integer date arithmetic. Then come a
 * five-character level label, the target and a colon, the message, and the fields as decimal
 * values. When styled, each piece is wrapped in its escape sequence and closed with style_end.
 */
#include "tolva/event-log/event_line.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace tolva {
namespace {

constexpr std::string_view style_end = "\x1b[0m";

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1 to 12
  unsigned day;    // 1 to 31
};

// Proleptic Gregorian date of a day counted from 1970-01-01, for the whole 64-bit range.
CivilDate civil_from_days(std::int64_t days) noexcept {
  // Worked case: days 0 gives z 719468, era 4, day_of_era 135080, year_of_era 369, day_of_year 306
  // and shifted_month 10. That makes day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const std::int64_t z = days + 719468;  // days from 0000-03-01
  // Subtracting before dividing makes the division round down for negative z, so days before year
  // 0 land in the right era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(z - era * 146097);                        // 0 to 146096
  const std::uint64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;        // 0 to 399
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;                               // 0 is March
  const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // Months 1 and 2 close a shifted year that starts in March, so they belong to the next calendar
  // year.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

void append_decimal(std::string& out, std::uint64_t value) {
  std::array<char, 20> digits;
  // Twenty characters hold the largest 64-bit unsigned value, so to_chars cannot run out of room.
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), result.ptr);
}

void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  std::array<char, 20> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  const auto length = static_cast<std::size_t>(result.ptr - digits.data());
  if (length < width) out.append(width - length, '0');
  out.append(digits.data(), length);
}

// Four-digit years; later ones with '+', earlier ones with '-' and four digits at least.
void append_year(std::string& out, std::int64_t year) {
  // 1970 is written "1970", 5 as "0005", 12345 as "+12345" and -5 as "-0005".
  if (year > 9999) {
    out.push_back('+');
    append_decimal(out, static_cast<std::uint64_t>(year));
  } else if (year >= 0) {
    append_padded(out, static_cast<std::uint64_t>(year), 4);
  } else {
    out.push_back('-');
    // Negating in unsigned arithmetic also handles the smallest int64 value, whose magnitude has
    // no signed form.
    append_padded(out, 0 - static_cast<std::uint64_t>(year), 4);
  }
}

void append_timestamp(std::string& out, const EventTime& time) {
  std::int64_t days = time.seconds / 86400;
  std::int64_t second_of_day = time.seconds % 86400;
  // Division truncates toward zero, so negative seconds need this step: -1 gives days -1 and
  // second 86399, that is 1969-12-31T23:59:59.
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  append_year(out, date.year);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
  out.push_back('T');
  append_padded(out, static_cast<std::uint64_t>(second_of_day / 3600), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(second_of_day / 60 % 60), 2);
  out.push_back(':');
  append_padded(out, static_cast<std::uint64_t>(second_of_day % 60), 2);
  out.push_back('.');
  // The remainder keeps the fraction at six digits even if microseconds is outside its range.
  append_padded(out, time.microseconds % 1'000'000, 6);
  out.push_back('Z');
}

struct LevelLabel {
  std::string_view text;  // always five characters
  std::string_view style;
};

LevelLabel label_of(Level level) noexcept {
  switch (level) {
    case Level::Trace: return {"TRACE", "\x1b[35m"};
    case Level::Debug: return {"DEBUG", "\x1b[34m"};
    // The leading space pads INFO and WARN to five characters, so the target starts at the same
    // column on every line.
    case Level::Info: return {" INFO", "\x1b[32m"};
    case Level::Warn: return {" WARN", "\x1b[33m"};
    // Error, and any value outside the enum, falls through to the ERROR label.
    case Level::Error: break;
  }
  return {"ERROR", "\x1b[31m"};
}

// Writes text wrapped in the given style, or bare when styling is off.
void append_styled(std::string& out, bool styled, std::string_view style, std::string_view text) {
  if (styled) out.append(style);
  out.append(text);
  if (styled) out.append(style_end);
}

constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view italic = "\x1b[3m";

}  // namespace

void append_event_line(std::string& out, std::optional<EventTime> time, bool styled, Level level,
                       std::string_view target, std::string_view message,
                       std::span<const EventField> fields) {
  if (styled) out.append(dim);
  if (time) {
    append_timestamp(out, *time);
  } else {
    out.append("<unknown time>");
  }
  if (styled) out.append(style_end);
  out.push_back(' ');

  const LevelLabel label = label_of(level);
  append_styled(out, styled, label.style, label.text);
  out.push_back(' ');

  append_styled(out, styled, dim, target);
  append_styled(out, styled, dim, ":");
  out.push_back(' ');

  out.append(message);
  for (const EventField& field : fields) {
    out.push_back(' ');
    if (field.name != "message") {
      append_styled(out, styled, italic, field.name);
      append_styled(out, styled, dim, "=");
    }
    append_decimal(out, field.value);
  }
  out.push_back('\n');
}

}  // namespace tolva
