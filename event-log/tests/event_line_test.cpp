/*
 * Checks the exact text append_event_line writes, plain and styled: a timestamp with six
 * microsecond digits and a trailing Z, a level label padded to five characters, the target and a
 * colon, the message, then each field as name=value in decimal, ending in a newline. Styled lines
 * wrap the same pieces in ANSI escape sequences, each followed by a reset, and change no spacing.
 * Further cases cover the level labels, the range of years, truncation of nanoseconds, an unknown
 * time, the bare form of a field named message, and appending to existing text.
 */
#include "tolva/event-log/event_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tolva {
namespace {

// The fields of the two inspector events, whose names also appear in the filter tests.
constexpr EventField loaded_fields[] = {{"image_size", 224}, {"patch_size", 16}, {"sequence_length", 196},
                                        {"hidden_size", 768}, {"layers", 12},     {"heads", 12}};
constexpr EventField report_fields[] = {
    {"parameters", 92884224}, {"fp16_bytes", 185768448}, {"patch_grid", 14}, {"sequence_length", 196}};

// 2025-06-01T09:30:12Z
constexpr std::int64_t example_seconds = 1748770212;

// Starts from an empty string, so the result is the line alone.
std::string line(std::optional<EventTime> time, bool styled, Level level, std::string_view target,
                 std::string_view message, std::span<const EventField> fields) {
  std::string out;
  append_event_line(out, time, styled, level, target, message, fields);
  return out;
}

std::string timestamp_of(std::int64_t seconds, std::uint32_t microseconds) {
  const std::string text = line(EventTime{seconds, microseconds}, false, Level::Info, "t", "m", {});
  // The timestamp is everything before the first space; the fixed level, target, message and empty
  // fields make the rest of the line irrelevant.
  return text.substr(0, text.find(' '));
}

TEST(EventLine, PlainLinesOfTheInspector) {
  // Plain INFO has two spaces after the timestamp: one separator and one pad of the label to five
  // characters.
  EXPECT_EQ(line(EventTime{example_seconds, 345678}, false, Level::Info, "tolva_models",
                 "loaded SigLIP vision weight index", loaded_fields),
            "2025-06-01T09:30:12.345678Z  INFO tolva_models: loaded SigLIP vision weight index image_size=224 "
            "patch_size=16 sequence_length=196 hidden_size=768 layers=12 heads=12\n");
  EXPECT_EQ(line(EventTime{example_seconds, 351204}, false, Level::Info, "tolva_siglip_inspect",
                 "validated complete SigLIP vision checkpoint", report_fields),
            "2025-06-01T09:30:12.351204Z  INFO tolva_siglip_inspect: validated complete SigLIP vision checkpoint "
            "parameters=92884224 fp16_bytes=185768448 patch_grid=14 sequence_length=196\n");
}

TEST(EventLine, StyledLinesOfTheInspector) {
  // Timestamp, target and colon are dim, the level coloured, field names italic and the equals
  // sign dim; the message and values carry no escapes.
  EXPECT_EQ(line(EventTime{example_seconds, 351204}, true, Level::Info, "tolva_siglip_inspect",
                 "validated complete SigLIP vision checkpoint", report_fields),
            "\x1b[2m2025-06-01T09:30:12.351204Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mtolva_siglip_inspect\x1b[0m"
            "\x1b[2m:\x1b[0m validated complete SigLIP vision checkpoint "
            "\x1b[3mparameters\x1b[0m\x1b[2m=\x1b[0m92884224 \x1b[3mfp16_bytes\x1b[0m\x1b[2m=\x1b[0m185768448 "
            "\x1b[3mpatch_grid\x1b[0m\x1b[2m=\x1b[0m14 \x1b[3msequence_length\x1b[0m\x1b[2m=\x1b[0m196\n");
  EXPECT_EQ(line(EventTime{example_seconds, 345678}, true, Level::Info, "tolva_models",
                 "loaded SigLIP vision weight index", loaded_fields),
            "\x1b[2m2025-06-01T09:30:12.345678Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mtolva_models\x1b[0m"
            "\x1b[2m:\x1b[0m loaded SigLIP vision weight index "
            "\x1b[3mimage_size\x1b[0m\x1b[2m=\x1b[0m224 \x1b[3mpatch_size\x1b[0m\x1b[2m=\x1b[0m16 "
            "\x1b[3msequence_length\x1b[0m\x1b[2m=\x1b[0m196 \x1b[3mhidden_size\x1b[0m\x1b[2m=\x1b[0m768 "
            "\x1b[3mlayers\x1b[0m\x1b[2m=\x1b[0m12 \x1b[3mheads\x1b[0m\x1b[2m=\x1b[0m12\n");
}

TEST(EventLine, LevelLabelsAndColours) {
  struct Case {
    Level level;
    std::string plain;
    std::string styled;
  };
  // Labels are right-aligned in five characters, so INFO and WARN gain a leading space; the styled
  // form adds only the colour.
  const Case cases[] = {
      {Level::Trace, "TRACE", "\x1b[35mTRACE\x1b[0m"},
      {Level::Debug, "DEBUG", "\x1b[34mDEBUG\x1b[0m"},
      {Level::Info, " INFO", "\x1b[32m INFO\x1b[0m"},
      {Level::Warn, " WARN", "\x1b[33m WARN\x1b[0m"},
      {Level::Error, "ERROR", "\x1b[31mERROR\x1b[0m"},
  };
  for (const Case& c : cases) {
    // A zero time and one-letter target and message leave only the label varying.
    EXPECT_EQ(line(EventTime{0, 0}, false, c.level, "t", "m", {}), "1970-01-01T00:00:00.000000Z " + c.plain + " t: m\n");
    EXPECT_EQ(line(EventTime{0, 0}, true, c.level, "t", "m", {}),
              "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m " + c.styled + " \x1b[2mt\x1b[0m\x1b[2m:\x1b[0m m\n");
  }
}

TEST(EventLine, Timestamps) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t microseconds;
    std::string text;
  };
  // Years 0 to 9999 take four digits and no sign; later years take a plus and earlier ones a
  // minus, with year 0 just before -0001. A negative second adds its microseconds forward, and
  // both extremes of int64_t still give a full timestamp.
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000000Z"},
      {-1, 999999, "1969-12-31T23:59:59.999999Z"},
      {951782400, 7, "2000-02-29T00:00:00.000007Z"},
      {4107542399, 0, "2100-02-28T23:59:59.000000Z"},
      {4107542400, 0, "2100-03-01T00:00:00.000000Z"},
      {-62167219200, 0, "0000-01-01T00:00:00.000000Z"},
      {-62162121600, 0, "0000-02-29T00:00:00.000000Z"},  // year 0 is a leap year
      {253402300799, 999999, "9999-12-31T23:59:59.999999Z"},
      {253402300800, 0, "+10000-01-01T00:00:00.000000Z"},
      {-62167219201, 0, "-0001-12-31T23:59:59.000000Z"},
      {-62198755200, 0, "-0001-01-01T00:00:00.000000Z"},
      {-377736739200, 0, "-10000-01-01T00:00:00.000000Z"},
      {std::numeric_limits<std::int64_t>::max(), 0, "+292277026596-12-04T15:30:07.000000Z"},
      {std::numeric_limits<std::int64_t>::min(), 0, "-292277022657-01-27T08:29:52.000000Z"},
  };
  // The seconds value labels a failing case.
  for (const Case& c : cases) EXPECT_EQ(timestamp_of(c.seconds, c.microseconds), c.text) << c.seconds;
}

TEST(EventLine, MicrosecondsAreTruncatedFromNanoseconds) {
  struct Case {
    long nanoseconds;
    std::uint32_t microseconds;
  };
  // Division truncates: 999 nanoseconds give 0 microseconds and 1000 give 1.
  const Case cases[] = {{0, 0}, {999, 0}, {1000, 1}, {345678999, 345678}, {999999999, 999999}};
  for (const Case& c : cases) {
    const auto time = EventTime::from_timespec(timespec{example_seconds, c.nanoseconds});
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(*time, (EventTime{example_seconds, c.microseconds})) << c.nanoseconds;
  }
  // Counts below zero, or of a full second and above, give no time.
  EXPECT_FALSE(EventTime::from_timespec(timespec{0, -1}).has_value());
  EXPECT_FALSE(EventTime::from_timespec(timespec{0, 1000000000}).has_value());
  // Negative seconds are kept as given, and the nanoseconds still count forward.
  EXPECT_EQ(EventTime::from_timespec(timespec{-1, 500000000}), (EventTime{-1, 500000}));
}

TEST(EventLine, UnknownTime) {
  constexpr EventField field[] = {{"parameters", 1}};
  // Without a time the placeholder takes the timestamp's place, followed by the same padded label.
  EXPECT_EQ(line(std::nullopt, false, Level::Info, "tolva_models", "loaded", field),
            "<unknown time>  INFO tolva_models: loaded parameters=1\n");
  // Styled, the placeholder is dimmed like a timestamp.
  EXPECT_EQ(line(std::nullopt, true, Level::Warn, "x", "m", {}),
            "\x1b[2m<unknown time>\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mx\x1b[0m\x1b[2m:\x1b[0m m\n");
}

TEST(EventLine, FieldValuesInPlainDecimal) {
  // The largest unsigned 64-bit value prints in full decimal, with no grouping or suffix.
  constexpr EventField fields[] = {{"zero", 0}, {"max", std::numeric_limits<std::uint64_t>::max()}};
  EXPECT_EQ(line(EventTime{0, 0}, false, Level::Info, "t", "m", fields),
            "1970-01-01T00:00:00.000000Z  INFO t: m zero=0 max=18446744073709551615\n");
}

TEST(EventLine, AFieldNamedMessageIsWrittenBare) {
  constexpr EventField fields[] = {{"message", 7}, {"b", 2}};
  // A field named message prints only its value, unstyled, while later fields keep name=value.
  EXPECT_EQ(line(EventTime{0, 0}, true, Level::Info, "t", "m", fields),
            "\x1b[2m1970-01-01T00:00:00.000000Z\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mt\x1b[0m\x1b[2m:\x1b[0m m 7 "
            "\x1b[3mb\x1b[0m\x1b[2m=\x1b[0m2\n");
}

TEST(EventLine, AppendsToWhatIsThere) {
  std::string out = "before\n";
  // The line goes after the existing text, which is left as it was.
  append_event_line(out, EventTime{0, 0}, false, Level::Error, "t", "m", {});
  EXPECT_EQ(out, "before\n1970-01-01T00:00:00.000000Z ERROR t: m\n");
}

}  // namespace
}  // namespace tolva
