#include "tolva/event-log/event_filter.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "unicode_text.hpp"

namespace tolva {
namespace {

// Directives with the same target and the same set of field names are one entry.
std::vector<std::string> field_name_set(const EventDirective& directive) {
  std::vector<std::string> names;
  names.reserve(directive.fields.size());
  for (const auto& field : directive.fields) names.push_back(field.name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

struct Entry {
  EventDirective directive;
  std::vector<std::string> names;  // sorted, without repeats
  std::size_t position;                 // in the variable
};

}  // namespace

EventFilter::EventFilter() : plain_(1), max_level_(FilterLevel::Error) {
  plain_.front().level = FilterLevel::Error;
}

EventFilter::EventFilter(std::vector<EventDirective> plain, FilterLevel max_level)
    : plain_(std::move(plain)), max_level_(max_level) {}

EventFilter EventFilter::parse(std::string_view text, std::vector<std::string>& warnings) {
  std::vector<EventDirective> accepted;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) {
      auto directive = EventDirective::parse(unicode_detail::trim_white_space(piece));
      if (directive) {
        accepted.push_back(std::move(*directive));
      } else {
        // The warning shows the piece as written, surrounding white space included.
        warnings.push_back("ignoring `" + std::string(piece) + "`: " + directive.error());
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return from_directives(std::move(accepted));
}

EventFilter EventFilter::from_directives(std::vector<EventDirective> directives) {
  if (directives.empty()) return EventFilter();

  FilterLevel max_level = FilterLevel::Off;
  std::vector<Entry> entries;
  for (std::size_t position = 0; position < directives.size(); ++position) {
    EventDirective& directive = directives[position];
    if (!directive.is_plain()) {
      // Such a directive only ever applies inside spans; it still counts for the
      // most verbose level.
      max_level = most_verbose(max_level, directive.level);
      continue;
    }
    Entry entry{std::move(directive), {}, position};
    entry.names = field_name_set(entry.directive);
    auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& other) {
      return other.directive.target == entry.directive.target && other.names == entry.names;
    });
    if (same != entries.end()) {
      *same = std::move(entry);  // the later directive wins
    } else {
      entries.push_back(std::move(entry));
    }
  }

  // Most specific first: longer target, then any target before none, then more field
  // names; remaining ties go to the directive given later.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    const auto target_rank = [](const Entry& e) -> std::ptrdiff_t {
      return e.directive.target ? static_cast<std::ptrdiff_t>(e.directive.target->size()) : -1;
    };
    if (target_rank(a) != target_rank(b)) return target_rank(a) > target_rank(b);
    if (a.names.size() != b.names.size()) return a.names.size() > b.names.size();
    return a.position > b.position;
  });

  std::vector<EventDirective> plain;
  plain.reserve(entries.size());
  for (auto& entry : entries) {
    max_level = most_verbose(max_level, entry.directive.level);
    plain.push_back(std::move(entry.directive));
  }
  return EventFilter(std::move(plain), max_level);
}

bool EventFilter::enabled(Level level, std::string_view target,
                          std::span<const std::string_view> field_names) const noexcept {
  for (const auto& directive : plain_) {
    if (directive.target && !target.starts_with(*directive.target)) continue;
    const bool fields_present = std::all_of(directive.fields.begin(), directive.fields.end(), [&](const auto& field) {
      return std::find(field_names.begin(), field_names.end(), field.name) != field_names.end();
    });
    if (!fields_present) continue;
    return lets_through(directive.level, level);
  }
  return false;
}

}  // namespace tolva
