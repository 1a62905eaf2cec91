#pragma once

#include <string>
#include <string_view>

namespace tolva {

// The URL as errors may show it: without user name and password, query or
// fragment, where credentials and signed-URL tokens travel.
[[nodiscard]] std::string redacted_url(std::string_view url);

// The file `name` under a base URL: the base's query and fragment are
// dropped, a '/' is put between them when the base does not end with one, and
// each segment of the name is percent-encoded.
[[nodiscard]] std::string file_url(std::string_view base, std::string_view name);

// Appends `text` percent-encoded: everything but unreserved characters, and
// '/' too unless `keep_slash`.
void append_percent_encoded(std::string& out, std::string_view text, bool keep_slash);

}  // namespace tolva
