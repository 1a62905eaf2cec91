// The log filter: any text in; the warnings are exactly the rejected pieces,
// each "ignoring `<piece>`: <reason>"; the decisions follow the most specific
// directive and never pass an event that the fast skip would drop.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "tolva/event-log/event_directive.hpp"
#include "tolva/event-log/event_filter.hpp"
#include "unicode_text.hpp"

namespace {

using namespace tolva;
using tolva::fuzz::as_text;

constexpr std::string_view kInvalidDirective = "invalid filter directive";
constexpr std::string_view kInvalidLevel =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", \"debug\", \"trace\", "
    "or a number 0-5";
constexpr std::string_view kInvalidField = "invalid field filter: ";

constexpr std::array<Level, 5> kLevels = {Level::Trace, Level::Debug, Level::Info, Level::Warn, Level::Error};

std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto comma = text.find(',');
    if (comma != 0 && !text.substr(0, comma).empty()) pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pieces;
}

// The first directive in the filter's order that applies decides.
bool reference_enabled(const EventFilter& filter, Level level, std::string_view target,
                       const std::vector<std::string_view>& fields) {
  for (const EventDirective& d : filter.plain_directives()) {
    if (d.target && !target.starts_with(*d.target)) continue;
    bool all = true;
    for (const auto& f : d.fields) {
      bool found = false;
      for (std::string_view name : fields) found = found || name == f.name;
      all = all && found;
    }
    if (!all) continue;
    return lets_through(d.level, level);
  }
  return false;
}

bool more_specific_or_equal(const EventDirective& a, const EventDirective& b) {
  const auto rank = [](const EventDirective& d) -> long { return d.target ? static_cast<long>(d.target->size()) : -1; };
  return rank(a) >= rank(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  std::vector<std::string> warnings;
  const EventFilter filter = EventFilter::parse(text, warnings);

  // Each piece on its own: accepted, or exactly one warning naming it.
  std::vector<EventDirective> accepted;
  std::vector<std::string> expected_warnings;
  for (std::string_view piece : split_pieces(text)) {
    auto directive = EventDirective::parse(unicode_detail::trim_white_space(piece));
    if (directive) {
      accepted.push_back(std::move(*directive));
      continue;
    }
    const std::string& reason = directive.error();
    FUZZ_CHECK(reason == kInvalidDirective || reason == kInvalidLevel || reason.starts_with(kInvalidField),
               "unknown reason: " + reason);
    FUZZ_CHECK(reason.find('\n') == std::string::npos || reason.starts_with(kInvalidField), reason);
    expected_warnings.push_back("ignoring `" + std::string(piece) + "`: " + reason);
  }
  FUZZ_CHECK(warnings == expected_warnings, "warnings are not the rejected pieces in order");

  // The same directives give the same filter.
  std::vector<std::string> again_warnings;
  const EventFilter again = EventFilter::parse(text, again_warnings);
  FUZZ_CHECK(again_warnings == warnings, "warnings differ between two parses");
  const auto plain = filter.plain_directives();
  FUZZ_CHECK(std::equal(plain.begin(), plain.end(), again.plain_directives().begin(), again.plain_directives().end()),
             "filters differ between two parses");
  const EventFilter rebuilt = EventFilter::from_directives(accepted);
  FUZZ_CHECK(std::equal(plain.begin(), plain.end(), rebuilt.plain_directives().begin(),
                        rebuilt.plain_directives().end()),
             "from_directives differs from parse");

  if (accepted.empty()) {
    // The ERROR default, and nothing else.
    FUZZ_CHECK(plain.size() == 1 && !plain[0].target && plain[0].fields.empty() && plain[0].level == FilterLevel::Error,
               "no directive accepted, but the filter is not the ERROR default");
    FUZZ_CHECK(filter.max_level() == FilterLevel::Error, "default max level is not ERROR");
  } else {
    // A plain directive replaced by a later one of the same key no longer counts;
    // span directives count although they never decide here.
    FilterLevel most = FilterLevel::Off;
    std::size_t plain_count = 0;
    for (const auto& d : accepted) {
      if (!d.is_plain()) most = most_verbose(most, d.level);
      plain_count += d.is_plain() ? 1 : 0;
    }
    for (const auto& d : plain) most = most_verbose(most, d.level);
    FUZZ_CHECK(filter.max_level() == most, "max level is not the most verbose directive's");
    FUZZ_CHECK(plain.size() <= plain_count, "more plain directives than were accepted");
  }

  for (std::size_t i = 0; i < plain.size(); ++i) {
    FUZZ_CHECK(plain[i].is_plain(), "a directive with a span or field value among the plain ones");
    if (i > 0) FUZZ_CHECK(more_specific_or_equal(plain[i - 1], plain[i]), "plain directives out of order");
    for (std::size_t j = 0; j < i; ++j) {
      // No two entries with the same target and field names.
      if (plain[i].target != plain[j].target) continue;
      std::vector<std::string> a, b;
      for (const auto& f : plain[i].fields) a.push_back(f.name);
      for (const auto& f : plain[j].fields) b.push_back(f.name);
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      a.erase(std::unique(a.begin(), a.end()), a.end());
      b.erase(std::unique(b.begin(), b.end()), b.end());
      FUZZ_CHECK(a != b, "two entries with the same target and field names");
    }
  }

  // Decisions: as the first applicable directive says, and never past the fast skip.
  std::vector<std::string> targets = {"tolva_models", "tolva_siglip_inspect", "", std::string(text.substr(0, 12))};
  std::vector<std::vector<std::string_view>> field_sets = {{"message"}, {"message", "parameters"}};
  // Targets and field sets from the first few directives only: the queries grow
  // with their square, and a long filter would slow every run.
  for (const auto& d : plain.first(std::min<std::size_t>(plain.size(), 6))) {
    if (d.target) {
      targets.push_back(*d.target);
      targets.push_back(*d.target + "_x");
      if (!d.target->empty()) targets.push_back(d.target->substr(0, d.target->size() - 1));
    }
    std::vector<std::string_view> names = {"message"};
    for (const auto& f : d.fields) names.push_back(f.name);
    field_sets.push_back(std::move(names));
  }
  for (const std::string& target : targets) {
    for (const auto& fields : field_sets) {
      for (Level level : kLevels) {
        const bool on = filter.enabled(level, target, fields);
        FUZZ_CHECK(on == reference_enabled(filter, level, target, fields), "enabled() disagrees with the reference");
        FUZZ_CHECK(!on || lets_through(filter.max_level(), level), "an event passes that the fast skip drops");
      }
    }
  }
  return 0;
}
