/*
 * Keeps the single process-wide event sink and the maximum level that sites test before consulting
 * it. install_event_sink publishes a new sink with a compare-and-swap, so only the first install
 * succeeds, and then publishes the level; install_event_sink_from_environment builds options and a
 * filter from environment variables and installs them. Until an install succeeds the stored level
 * is Off.
 */
#include "tolva/event-log/installed_event_sink.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptor_writer.hpp"
#include "unicode_text.hpp"

namespace tolva {
namespace event_log_detail {

std::atomic<std::uint8_t> installed_max_level{static_cast<std::uint8_t>(FilterLevel::Off)};

namespace {
// Set once and never freed: events may be emitted until the very end of the process.
std::atomic<const EventSink*> installed_sink{nullptr};
}  // namespace

}  // namespace event_log_detail

std::expected<void, std::string> install_event_sink(EventFilter filter, EventSinkOptions options) {
  // Read before the filter is moved into the sink.
  const FilterLevel max_level = filter.max_level();
  auto* sink = new EventSink(std::move(filter), std::move(options));
  const EventSink* expected = nullptr;
  if (!event_log_detail::installed_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel)) {
    // The losing sink was never published, so it can be deleted at once.
    delete sink;
    return std::unexpected(std::string("a process-wide event sink is already installed"));
  }
  // Published after the sink, so that a site that passes the level test finds it.
  event_log_detail::installed_max_level.store(static_cast<std::uint8_t>(max_level), std::memory_order_release);
  return {};
}

std::expected<void, std::string> install_event_sink_from_environment() {
  EventSinkOptions options;
  const char* no_color = std::getenv("NO_COLOR");
  // Styling is on unless NO_COLOR is set to a non-empty value.
  options.styled = no_color == nullptr || *no_color == '\0';

  std::string_view filter_text;
  if (const char* value = std::getenv(log_filter_variable)) {
    filter_text = value;
    // Invalid UTF-8 is dropped whole and parsed as empty, as if the variable were unset.
    if (!unicode_detail::is_valid_utf8(filter_text)) filter_text = {};
  }
  std::vector<std::string> warnings;
  EventFilter filter = EventFilter::parse(filter_text, warnings);
  // Warnings are written before the install is tried, so they appear even if it fails.
  for (std::string& warning : warnings) {
    warning.push_back('\n');
    (void)event_log_detail::write_all(options.error_fd, warning);
  }
  return install_event_sink(std::move(filter), std::move(options));
}

const EventSink* installed_event_sink() noexcept {
  // Acquire pairs with the install's compare-and-swap, so a caller that sees the pointer also sees
  // the constructed sink.
  return event_log_detail::installed_sink.load(std::memory_order_acquire);
}

}  // namespace tolva
