/*
 * Builds and cleans URLs as plain text: file_url joins a base URL and a file name,
 * percent-encoding the name byte by byte, and redacted_url removes the query, the fragment and any
 * user part before the host so a URL can be shown. Both cut at the first '?' or '#', and
 * redacted_url finds the authority only when a valid scheme comes before "://".
 */
#include "tolva/remote/url_text.hpp"

#include <algorithm>

namespace tolva {

namespace {

bool is_unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Where the authority starts (after "scheme://"), or 0 without one.
std::size_t authority_start(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return 0;
  for (std::size_t i = 0; i < scheme_end; ++i) {
    const char c = url[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return 0;
  }
  return scheme_end + 3;
}

std::string_view without_query(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

std::string redacted_url(std::string_view url) {
  url = without_query(url);
  const std::size_t start = authority_start(url);
  if (start == 0) return std::string(url);
  // find gives npos when no '/' follows the host; min turns that into the end, so the authority
  // runs to the end of the URL.
  const std::size_t authority_end = std::min(url.find('/', start), url.size());
  const std::string_view authority = url.substr(start, authority_end - start);
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start));
  out += authority.substr(at + 1);
  out += url.substr(authority_end);
  return out;
}

std::string file_url(std::string_view base, std::string_view name) {
  std::string url(without_query(base));
  if (!url.ends_with('/')) url += '/';
  // keep_slash is true, so a name such as "sub/file name" keeps its separators and becomes
  // "sub/file%20name".
  append_percent_encoded(url, name, true);
  return url;
}

void append_percent_encoded(std::string& out, std::string_view text, bool keep_slash) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out += c;
    } else {
      // The cast to unsigned keeps bytes above 0x7F positive, so the high and low four bits each
      // index the table: ' ' (0x20) gives "%20", 0xC3 gives "%C3".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

}  // namespace tolva
