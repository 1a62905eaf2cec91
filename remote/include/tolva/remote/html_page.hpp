#pragma once

#include <string_view>

namespace tolva {

// True for a Content-Type of an HTML page, or a body that starts (after white
// space) like one: what a login or error page sends where a JSON file was
// asked for.
[[nodiscard]] bool looks_like_html(std::string_view content_type, std::string_view body_start);

}  // namespace tolva
