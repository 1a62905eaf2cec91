#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/event-log/event_field.hpp"
#include "tolva/event-log/installed_event_sink.hpp"
#include "tolva/event-log/level.hpp"

namespace tolva {

// One place in the code that emits events of a fixed level, target and field names
// ("message" first). It asks the installed sink once and remembers the answer, since the
// filter never changes after installation. Declare it static:
//
//   static EventSite site{Level::Info, "tolva_models", {"message", "image_size"}};
//   if (site.enabled()) { EventField f[] = {{"image_size", 224}}; site.emit("loaded", f); }
class EventSite {
 public:
  EventSite(Level level, std::string_view target, std::initializer_list<std::string_view> field_names);

  EventSite(const EventSite&) = delete;
  EventSite& operator=(const EventSite&) = delete;

  // Whether an event from here would be written. Cheap when it is not: the level test
  // first, then the remembered decision.
  bool enabled() const noexcept {
    if (!event_level_may_pass(level_)) return false;
    switch (decision_.load(std::memory_order_relaxed)) {
      case decided_off: return false;
      case decided_on: return true;
      default: return decide();
    }
  }

  // Writes the event through the installed sink when enabled() says so.
  void emit(std::string_view message, std::span<const EventField> fields) const noexcept;

  Level level() const noexcept { return level_; }
  std::string_view target() const noexcept { return target_; }
  std::span<const std::string_view> field_names() const noexcept { return field_views_; }

 private:
  static constexpr std::uint8_t undecided = 0;
  static constexpr std::uint8_t decided_off = 1;
  static constexpr std::uint8_t decided_on = 2;

  bool decide() const noexcept;

  Level level_;
  std::string target_;
  std::vector<std::string> field_names_;
  std::vector<std::string_view> field_views_;  // into field_names_
  mutable std::atomic<std::uint8_t> decision_{undecided};
};

}  // namespace tolva
