#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva {

// How long a Retry-After field asks to wait: delay-seconds ("120") or an
// HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", also the two obsolete forms),
// counted from `now` (a date in the past asks for no wait). Nothing for a
// value that is neither; delays beyond 64 bits are clamped.
[[nodiscard]] std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                                    std::chrono::sys_seconds now);

// The HTTP date alone, as a point in time; nothing if malformed or impossible
// (31 February, hour 24).
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view value);

}  // namespace tolva
