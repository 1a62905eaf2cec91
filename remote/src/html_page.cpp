/*
 * Calls an answer an HTML page by its media type, with parameters and white space dropped and case
 * ignored, or else by how its body starts after white space.
 */
#include "tolva/remote/html_page.hpp"

#include "field_text.hpp"

namespace tolva {

bool looks_like_html(std::string_view content_type, std::string_view body_start) {
  using field_text::equal_ignoring_case;
  const std::string_view media_type = field_text::trim(content_type.substr(0, content_type.find(';')));
  if (equal_ignoring_case(media_type, "text/html") || equal_ignoring_case(media_type, "application/xhtml+xml")) {
    return true;
  }
  std::size_t i = 0;
  while (i < body_start.size() &&
         (body_start[i] == ' ' || body_start[i] == '\t' || body_start[i] == '\r' || body_start[i] == '\n')) {
    ++i;
  }
  const std::string_view rest = body_start.substr(i);
  // Both "<!DOCTYPE HTML>" and "<html lang=en>" match, while "<?xml" alone does not.
  for (const std::string_view opening : {std::string_view("<!doctype html"), std::string_view("<html")}) {
    if (rest.size() >= opening.size() && equal_ignoring_case(rest.substr(0, opening.size()), opening)) return true;
  }
  return false;
}

}  // namespace tolva
