/*
 * Reads one log filter directive by scanning for its delimiters. The text before the first '=' or
 * '[' is the target. A bracketed part may name a span and hold a braced field list, and what
 * follows '=' is a level word. Each failure returns the reason text that the filter's warning line
 * ends with.
 */
#include "tolva/event-log/event_directive.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "unicode_text.hpp"

namespace tolva {
namespace {

constexpr std::string_view invalid_directive = "invalid filter directive";
constexpr std::string_view invalid_level =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
    "\"debug\", \"trace\", or a number 0-5";

// Only ASCII letters are folded, so lower_word must already be lower case and every other byte
// must match exactly.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) noexcept {
  return text.size() == lower_word.size() &&
         std::equal(text.begin(), text.end(), lower_word.begin(), [](char a, char b) {
           const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
           return lower == b;
         });
}

// Level words: the names in any letter case, or 0 (off) to 5 (trace) with any number of
// leading zeros and an optional '+' sign. (A whole directive cannot start with '+', so the
// sign is only ever seen after '='.)
std::optional<FilterLevel> level_from_word(std::string_view text) noexcept {
  static constexpr std::array<std::pair<std::string_view, FilterLevel>, 6> words{{
      {"off", FilterLevel::Off},
      {"error", FilterLevel::Error},
      {"warn", FilterLevel::Warn},
      {"info", FilterLevel::Info},
      {"debug", FilterLevel::Debug},
      {"trace", FilterLevel::Trace},
  }};
  for (const auto& [word, level] : words) {
    if (equals_ignoring_ascii_case(text, word)) return level;
  }

  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Worked cases: "+005" loses its sign, its first significant digit is at 2 and is the last one,
  // so 5 gives Trace; "000" is Off; "10" has two significant digits and fails; "6" fails below.
  const auto significant = text.find_first_not_of('0');
  if (significant == std::string_view::npos) return FilterLevel::Off;  // all zeros
  if (text.size() - significant != 1) return std::nullopt;              // 10 or more
  static constexpr std::array<FilterLevel, 5> by_number{FilterLevel::Error, FilterLevel::Warn, FilterLevel::Info,
                                                        FilterLevel::Debug, FilterLevel::Trace};
  const int number = text[significant] - '0';
  if (number > 5) return std::nullopt;
  // Zero was already handled as Off, so the numbers 1 to 5 index the table from 0.
  return by_number[static_cast<std::size_t>(number - 1)];
}

bool may_start_directive(std::string_view text) noexcept {
  // Only the first code point is checked; when it cannot be decoded, the text is no directive.
  const auto first = unicode_detail::decode_first(text);
  if (!first) return false;
  const char32_t c = first->value;
  return c == '[' || c == '-' || c == ':' || c == '_' || unicode_detail::is_alphanumeric(c);
}

// The comma-separated entries between '{' and '}': name or name=value.
std::expected<std::vector<EventDirective::FieldMatch>, std::string> parse_fields(std::string_view list) {
  std::vector<EventDirective::FieldMatch> fields;
  // Every entry between commas must have a name, so an empty list or a trailing comma fails; "a,
  // b=1" gives a without a value and b with "1".
  while (true) {
    const auto comma = list.find(',');
    const std::string_view entry = list.substr(0, comma);
    // Only the first '=' splits, so "b=x=y" has the value "x=y".
    const auto equals = entry.find('=');
    const std::string_view name = unicode_detail::trim_white_space(entry.substr(0, equals));
    if (name.empty()) return std::unexpected(std::string("field name is empty"));
    EventDirective::FieldMatch field{std::string(name), std::nullopt};
    if (equals != std::string_view::npos) {
      const std::string_view value = unicode_detail::trim_white_space(entry.substr(equals + 1));
      if (value.empty()) return std::unexpected("field `" + field.name + "` has an empty value");
      field.value = std::string(value);
    }
    fields.push_back(std::move(field));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return fields;
}

}  // namespace

std::expected<EventDirective, std::string> EventDirective::parse(std::string_view text) {
  if (!may_start_directive(text)) return std::unexpected(std::string(invalid_directive));

  EventDirective directive;
  const auto stop = text.find_first_of("=[");
  if (stop == std::string_view::npos) {
    // A single word: a level for all targets if it is a level word, else a target.
    if (const auto level = level_from_word(text)) {
      directive.level = *level;
    } else {
      directive.target = std::string(text);
    }
    return directive;
  }

  // A stop at 0, as in "[span]=info", leaves the directive without a target.
  if (stop > 0) directive.target = std::string(text.substr(0, stop));
  std::string_view rest = text.substr(stop);

  if (rest.front() == '[') {
    rest.remove_prefix(1);
    // The span name runs to the first ']' or '{'; when that comes at once, the span stays absent,
    // which keeps it never empty.
    const auto span_end = rest.find_first_of("]{");
    if (span_end == std::string_view::npos) return std::unexpected(std::string(invalid_directive));
    if (span_end > 0) directive.span = std::string(rest.substr(0, span_end));
    rest.remove_prefix(span_end);

    if (rest.front() == '{') {
      rest.remove_prefix(1);
      const auto close = rest.find('}');
      if (close == std::string_view::npos) return std::unexpected(std::string(invalid_directive));
      const std::string_view list = rest.substr(0, close);
      rest.remove_prefix(close + 1);
      // The field list must close the brackets directly, so "[s{a}x]" is rejected.
      if (!rest.starts_with(']')) return std::unexpected(std::string(invalid_directive));
      auto fields = parse_fields(list);
      if (!fields) return std::unexpected("invalid field filter: " + fields.error());
      directive.fields = std::move(*fields);
    }

    // Both branches leave rest starting at ']' here: the one found by find_first_of or the one
    // checked after the braces.
    rest.remove_prefix(1);  // the ']'
    if (rest.empty()) return directive;
    // After the brackets only '=' and a level may follow.
    if (rest.front() != '=') return std::unexpected(std::string(invalid_directive));
  }

  // Without brackets, rest began at the '=' where find_first_of stopped.
  const std::string_view level_text = rest.substr(1);  // after the '='
  if (level_text.empty()) return directive;             // "target=" means TRACE
  const auto level = level_from_word(level_text);
  if (!level) return std::unexpected(std::string(invalid_level));
  directive.level = *level;
  return directive;
}

bool EventDirective::is_plain() const noexcept {
  // Field names without values keep a directive plain; they are later required among an event's
  // field names.
  return !span && std::none_of(fields.begin(), fields.end(), [](const FieldMatch& f) { return f.value.has_value(); });
}

}  // namespace tolva
