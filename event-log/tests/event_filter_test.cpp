/*
 * Checks EventFilter decisions for three fixed events against many values of the filter variable,
 * together with the warnings parse reports for directives it ignores. The cases show the rules the
 * filter keeps: targets match by case-sensitive prefix, the ERROR default holds only when no
 * directive is valid, a longer target outranks more field names, equal directives are replaced by
 * the later one, and directives with a span or field values do not decide these events. Empty
 * pieces between commas are skipped silently, and each ignored directive leaves the others in
 * force. Further tests check max_level and filters built with from_directives.
 */
#include "tolva/event-log/event_filter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {
namespace {

// The two events of the inspector, by their field names ("message" first).
constexpr std::array<std::string_view, 7> loaded_fields{
    "message", "image_size", "patch_size", "sequence_length", "hidden_size", "layers", "heads"};
// Unlike loaded_fields it has parameters and patch_grid, which the selector cases use to tell the
// two events apart.
constexpr std::array<std::string_view, 5> report_fields{
    "message", "parameters", "fp16_bytes", "patch_grid", "sequence_length"};
// An ERROR event of some other module: written exactly when the ERROR default (or any
// directive passing ERROR for all targets) is in force.
constexpr std::array<std::string_view, 1> other_fields{"message"};

// The whole message for a level that cannot be read; each warning quotes the directive and then
// this text.
const std::string level_reason =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", "
    "\"trace\", or a number 0-5";

// One variable value, the three expected decisions and the warnings in the order parse reports
// them.
struct FilterCase {
  std::string variable;
  bool loaded;        // INFO, tolva_models
  bool report;        // INFO, tolva_siglip_inspect
  bool other_error;   // ERROR, elsewhere
  std::vector<std::string> warnings;
};

// gtest prints a case with this, so a failure names the variable it came from.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << "TOLVA_LOG=\"" << c.variable << "\""; }

class FilterDecision : public testing::TestWithParam<FilterCase> {};

// Each case parses its variable afresh and compares all three decisions and the exact warning
// list.
TEST_P(FilterDecision, WritesExactlyTheExpectedEventsAndWarnings) {
  const FilterCase& c = GetParam();
  std::vector<std::string> warnings;
  // Parsing never fails as a whole; an ignored directive only adds a warning.
  const EventFilter filter = EventFilter::parse(c.variable, warnings);

  // enabled takes only a level, a target and field names, so a span directive can never match
  // here.
  EXPECT_EQ(filter.enabled(Level::Info, "tolva_models", loaded_fields), c.loaded);
  EXPECT_EQ(filter.enabled(Level::Info, "tolva_siglip_inspect", report_fields), c.report);
  EXPECT_EQ(filter.enabled(Level::Error, "elsewhere", other_fields), c.other_error);
  // Warnings quote the ignored text as written, surrounding white space included, as with `
  // =info`; a piece of only white space is warned about, unlike an empty one.
  EXPECT_EQ(warnings, c.warnings);

  // The fast skip never hides an event that the decision would write.
  if (c.loaded || c.report) {
    // Only true decisions are checked here; a false one puts no bound on max_level.
    EXPECT_TRUE(lets_through(filter.max_level(), Level::Info));
  }
}

// The values that matter to the inspector: defaults, levels, targets, later-wins, rejects.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FilterDecision,
    testing::Values(
        FilterCase{"", false, false, true, {}},
        FilterCase{",", false, false, true, {}},
        FilterCase{",,,", false, false, true, {}},
        FilterCase{"info", true, true, true, {}},
        FilterCase{"tolva_siglip_inspect=info", false, true, false, {}},
        FilterCase{"tolva_models=info", true, false, false, {}},
        FilterCase{"tolva=info", true, true, false, {}},
        FilterCase{"TOLVA_MODELS=info", false, false, false, {}},
        FilterCase{"INFO", true, true, true, {}},
        FilterCase{"Info", true, true, true, {}},
        FilterCase{"3", true, true, true, {}},
        FilterCase{"03", true, true, true, {}},
        FilterCase{"tolva=+3", true, true, false, {}},
        FilterCase{"warn", false, false, true, {}},
        FilterCase{"off", false, false, false, {}},
        FilterCase{"0", false, false, false, {}},
        FilterCase{"+3", false, false, true, {"ignoring `+3`: invalid filter directive"}},
        FilterCase{"info,tolva_models=off", false, true, true, {}},
        FilterCase{"tolva_models=info,tolva_models=off", false, false, false, {}},
        FilterCase{"verbose", false, false, false, {}},
        FilterCase{"6", false, false, false, {}},
        FilterCase{"tolva_models=verbose", false, false, true, {"ignoring `tolva_models=verbose`: " + level_reason}},
        FilterCase{"=info", false, false, true, {"ignoring `=info`: invalid filter directive"}},
        FilterCase{"tolva_models[", false, false, true, {"ignoring `tolva_models[`: invalid filter directive"}},
        FilterCase{"tolva_models=", true, false, false, {}},
        FilterCase{"warn, info", true, true, true, {}},
        FilterCase{"info, ", true, true, true, {"ignoring ` `: invalid filter directive"}},
        FilterCase{"[{parameters}]=info", false, true, false, {}},
        FilterCase{"[encoder]=info", false, false, false, {}}));

// Level words and numbers, and the texts that are not level words.
INSTANTIATE_TEST_SUITE_P(
    Levels, FilterDecision,
    testing::Values(
        FilterCase{"tolva_models=INFO", true, false, false, {}},
        FilterCase{"tolva_models=tRaCe", true, false, false, {}},
        FilterCase{"tolva_models=5", true, false, false, {}},
        FilterCase{"tolva_models=+03", true, false, false, {}},
        FilterCase{"tolva_models=000000000000000000000000003", true, false, false, {}},
        FilterCase{"tolva_models=2", false, false, false, {}},
        FilterCase{"tolva_models=00", false, false, false, {}},
        FilterCase{"000000000000000000000000004", true, true, true, {}},
        FilterCase{"1", false, false, true, {}},
        FilterCase{"ERROR", false, false, true, {}},
        FilterCase{"off,info", true, true, true, {}},
        FilterCase{"info,off", false, false, false, {}},
        FilterCase{"tolva_models=6", false, false, true, {"ignoring `tolva_models=6`: " + level_reason}},
        FilterCase{"tolva_models=10", false, false, true, {"ignoring `tolva_models=10`: " + level_reason}},
        FilterCase{"tolva_models=+", false, false, true, {"ignoring `tolva_models=+`: " + level_reason}},
        FilterCase{"tolva_models=++3", false, false, true, {"ignoring `tolva_models=++3`: " + level_reason}},
        FilterCase{"tolva_models=-3", false, false, true, {"ignoring `tolva_models=-3`: " + level_reason}},
        FilterCase{"tolva_models=+info", false, false, true, {"ignoring `tolva_models=+info`: " + level_reason}},
        FilterCase{"tolva_models= info", false, false, true, {"ignoring `tolva_models= info`: " + level_reason}},
        FilterCase{"tolva_models=info=debug", false, false, true,
                   {"ignoring `tolva_models=info=debug`: " + level_reason}},
        FilterCase{"tolva_models=99999999999999999999999", false, false, true,
                   {"ignoring `tolva_models=99999999999999999999999`: " + level_reason}},
        // Numbers too large to be levels are targets, like any other word.
        FilterCase{"99999999999999999999999", false, false, false, {}},
        FilterCase{"info=warn", false, false, false, {}},
        FilterCase{"+info", false, false, true, {"ignoring `+info`: invalid filter directive"}}));

// Targets: prefixes, characters, white space.
INSTANTIATE_TEST_SUITE_P(
    Targets, FilterDecision,
    testing::Values(
        FilterCase{"tolva_models_extra=info", false, false, false, {}},
        FilterCase{"t=info", true, true, false, {}},
        FilterCase{"tolva_models =info", false, false, false, {}},
        FilterCase{"tolva models=info", false, false, false, {}},
        FilterCase{" \t tolva_models=info \n", true, false, false, {}},
        FilterCase{"\u3000tolva_models=info\u2003", true, false, false, {}},
        FilterCase{"-x=info,:y=info,_z=info", false, false, false, {}},
        FilterCase{"\u00e9clair=info", false, false, false, {}},
        FilterCase{"\u0663", false, false, false, {}},  // an Arabic-Indic digit: a target, not a level
        FilterCase{"\u00a7x=info", false, false, true, {"ignoring `\u00a7x=info`: invalid filter directive"}},
        FilterCase{"\xff=info", false, false, true, {"ignoring `\xff=info`: invalid filter directive"}},
        FilterCase{"!tolva=info,tolva_models=info", true, false, false,
                   {"ignoring `!tolva=info`: invalid filter directive"}},
        FilterCase{" =info", false, false, true, {"ignoring ` =info`: invalid filter directive"}},
        FilterCase{"=a,tolva_models=nope,[x,info", true, true, true,
                   {"ignoring `=a`: invalid filter directive",
                    "ignoring `tolva_models=nope`: " + level_reason,
                    "ignoring `[x`: invalid filter directive"}}));

// Selectors: field names, field values, span names and their brackets.
INSTANTIATE_TEST_SUITE_P(
    Selectors, FilterDecision,
    testing::Values(
        FilterCase{"[{message}]=info", true, true, true, {}},
        FilterCase{"tolva_models[{image_size}]=info", true, false, false, {}},
        FilterCase{"tolva_models[{parameters}]=info", false, false, false, {}},
        FilterCase{"[{sequence_length}]", true, true, false, {}},
        FilterCase{"[]=info", true, true, true, {}},
        FilterCase{"tolva_models[]=info", true, false, false, {}},
        FilterCase{"[{parameters=92884224}]=info", false, false, false, {}},
        FilterCase{"tolva_siglip_inspect[{parameters=1}]=trace", false, false, false, {}},
        FilterCase{"tolva_models[encoder]=info", false, false, false, {}},
        FilterCase{"tolva_models[encoder{image_size}]=info", false, false, false, {}},
        FilterCase{"[encoder]", false, false, false, {}},
        FilterCase{"[{parameters}", false, false, true, {"ignoring `[{parameters}`: invalid filter directive"}},
        FilterCase{"[{parameters", false, false, true, {"ignoring `[{parameters`: invalid filter directive"}},
        FilterCase{"[{parameters}x]=info", false, false, true,
                   {"ignoring `[{parameters}x]=info`: invalid filter directive"}},
        FilterCase{"[encoder]x", false, false, true, {"ignoring `[encoder]x`: invalid filter directive"}},
        FilterCase{"[encoder]info", false, false, true, {"ignoring `[encoder]info`: invalid filter directive"}},
        FilterCase{"tolva[encoder", false, false, true, {"ignoring `tolva[encoder`: invalid filter directive"}},
        FilterCase{"[encoder]=loud", false, false, true, {"ignoring `[encoder]=loud`: " + level_reason}},
        FilterCase{"[{}]=info", false, false, true,
                   {"ignoring `[{}]=info`: invalid field filter: field name is empty"}},
        FilterCase{"[{parameters=}]=info", false, false, true,
                   {"ignoring `[{parameters=}]=info`: invalid field filter: field `parameters` has an empty value"}}));

// The order of the filter: most specific first, later equal entries replacing earlier ones.
INSTANTIATE_TEST_SUITE_P(
    Specificity, FilterDecision,
    testing::Values(
        FilterCase{"tolva=info,tolva_models=warn", false, true, false, {}},
        FilterCase{"tolva_models=warn,tolva=info", false, true, false, {}},
        FilterCase{"tolva_models=off,info", false, true, true, {}},
        FilterCase{"info,tolva_models=off", false, true, true, {}},
        FilterCase{"tolva[{parameters}]=off,tolva=info", true, false, false, {}},
        FilterCase{"tolva=info,tolva[{parameters}]=off", true, false, false, {}},
        FilterCase{"info,[{parameters}]=off", true, false, true, {}},
        // A longer target outranks more field names.
        FilterCase{"tolva_siglip_inspect=info,tolva[{parameters}]=off", false, true, false, {}},
        FilterCase{"tolva_models=off,tolva_models=info", true, false, false, {}},
        FilterCase{"warn,tolva_models=off,tolva_models=info", true, false, true, {}},
        FilterCase{"[{parameters}]=info,[{parameters}]=off", false, false, false, {}},
        // Only plain directives replace plain ones.
        FilterCase{"tolva_models=info,tolva_models[encoder]=off", true, false, false, {}}));

// max_level is the most verbose level among the directives kept, span and field directives
// included, after later directives replace earlier ones; the ERROR default counts only when it is
// in force.
TEST(FilterMaxLevel, IsTheMostVerboseLevelOfTheFilter) {
  struct Case {
    std::string_view variable;
    FilterLevel max_level;
  };
  // A bare word that is not a level, such as verbose, is kept as a target at Trace, so it raises
  // max_level to Trace.
  const Case cases[] = {
      {"", FilterLevel::Error},
      {"info", FilterLevel::Info},
      {"off", FilterLevel::Off},
      {"verbose", FilterLevel::Trace},
      {"warn,tolva_models=trace", FilterLevel::Trace},
      {"tolva_models=debug,tolva_models=off", FilterLevel::Off},
      {"[encoder]=debug,warn", FilterLevel::Debug},
      {"=info", FilterLevel::Error},
  };
  // Warnings are collected but not checked here.
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    EXPECT_EQ(EventFilter::parse(c.variable, warnings).max_level(), c.max_level) << c.variable;
  }
}

// A default-constructed filter matches parsing an empty variable: one plain ERROR directive
// matching every target.
TEST(FilterDefault, IsErrorForEveryTarget) {
  const EventFilter filter;
  EXPECT_EQ(filter.max_level(), FilterLevel::Error);
  // Error passes and Warn does not, whatever the target.
  EXPECT_TRUE(filter.enabled(Level::Error, "anything", {}));
  EXPECT_FALSE(filter.enabled(Level::Warn, "anything", {}));
  EXPECT_EQ(filter.plain_directives().size(), 1u);
}

// Directives that can only be written one field name at a time in the variable (the
// comma splits it) still order and replace by their field names.
TEST(FilterFieldNames, MoreFieldNamesComeFirst) {
  // value() throws if a directive fails to parse, which fails the test.
  const auto parse = [](std::string_view text) { return EventDirective::parse(text).value(); };
  const EventFilter filter = EventFilter::from_directives(
      {parse("tolva[{parameters}]=info"), parse("tolva[{parameters,patch_grid}]=off")});
  // The report carries both names, so the two-name off directive outranks the one-name info
  // directive.
  EXPECT_FALSE(filter.enabled(Level::Info, "tolva_siglip_inspect", report_fields));
  const std::array<std::string_view, 2> parameters_only{"message", "parameters"};
  // With only parameters present the two-name directive no longer matches, and the one-name info
  // directive decides.
  EXPECT_TRUE(filter.enabled(Level::Info, "tolva_siglip_inspect", parameters_only));
  ASSERT_EQ(filter.plain_directives().size(), 2u);
  // The stored order follows the ranking: the two-name directive sits at index 0 although it came
  // second.
  EXPECT_EQ(filter.plain_directives()[0].fields.size(), 2u);
}

TEST(FilterFieldNames, SameNamesInAnyOrderAreOneEntry) {
  const auto parse = [](std::string_view text) { return EventDirective::parse(text).value(); };
  // The second directive differs only in name order and in the space after the comma.
  const EventFilter filter =
      EventFilter::from_directives({parse("tolva[{parameters,patch_grid}]=info"), parse("tolva[{patch_grid, parameters}]=off")});
  // Name order does not separate entries, so the later directive replaces the first and its Off
  // level remains.
  ASSERT_EQ(filter.plain_directives().size(), 1u);
  EXPECT_EQ(filter.plain_directives()[0].level, FilterLevel::Off);
  // Off disables even an ERROR event that matches.
  EXPECT_FALSE(filter.enabled(Level::Error, "tolva_siglip_inspect", report_fields));
}

TEST(FilterFieldNames, EqualRankGoesToTheLaterDirective) {
  const auto parse = [](std::string_view text) { return EventDirective::parse(text).value(); };
  // Both match the report: same target, one field name each.
  const EventFilter off_last =
      EventFilter::from_directives({parse("tolva[{parameters}]=info"), parse("tolva[{patch_grid}]=off")});
  // At equal rank the later directive decides, so swapping the two flips the answer.
  EXPECT_FALSE(off_last.enabled(Level::Info, "tolva_siglip_inspect", report_fields));
  const EventFilter info_last =
      EventFilter::from_directives({parse("tolva[{patch_grid}]=off"), parse("tolva[{parameters}]=info")});
  EXPECT_TRUE(info_last.enabled(Level::Info, "tolva_siglip_inspect", report_fields));
}

TEST(FilterFieldNames, EveryFieldNameMustBePresent) {
  const auto parse = [](std::string_view text) { return EventDirective::parse(text).value(); };
  // With no target and two field names this directive matches only events that carry both names.
  const EventFilter filter = EventFilter::from_directives({parse("[{parameters,image_size}]=trace")});
  // The report lacks image_size and the loaded event lacks parameters, so neither matches and no
  // default applies.
  EXPECT_FALSE(filter.enabled(Level::Info, "tolva_siglip_inspect", report_fields));
  EXPECT_FALSE(filter.enabled(Level::Info, "tolva_models", loaded_fields));
  const std::array<std::string_view, 3> both{"message", "image_size", "parameters"};
  // With both names present the directive matches any target, and its trace level lets a Trace
  // event through.
  EXPECT_TRUE(filter.enabled(Level::Trace, "anywhere", both));
}

}  // namespace
}  // namespace tolva
