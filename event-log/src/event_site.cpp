/*
 * Holds one site's level, target and field names, asks the installed sink whether they are enabled
 * and stores the answer in decision_. emit checks enabled() and then calls the sink's write
 * directly, which does no further filtering.
 */
#include "tolva/event-log/event_site.hpp"

namespace tolva {

EventSite::EventSite(Level level, std::string_view target, std::initializer_list<std::string_view> field_names)
    : level_(level), target_(target), field_names_(field_names.begin(), field_names.end()) {
  field_views_.assign(field_names_.begin(), field_names_.end());
}

bool EventSite::decide() const noexcept {
  const EventSink* sink = installed_event_sink();
  if (sink == nullptr) return false;  // not installed yet: ask again next time
  const bool on = sink->enabled(level_, target_, field_views_);
  decision_.store(on ? decided_on : decided_off, std::memory_order_relaxed);
  return on;
}

void EventSite::emit(std::string_view message, std::span<const EventField> fields) const noexcept {
  if (!enabled()) return;
  // The sink is fetched again at each call rather than kept in the site.
  if (const EventSink* sink = installed_event_sink()) sink->write(level_, target_, message, fields);
}

}  // namespace tolva
