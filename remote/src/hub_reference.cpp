/*
 * Parses and checks hub references of the form hub:ORG/NAME or hub:ORG/NAME@REVISION, picks the
 * hub endpoint from an environment variable's value or the default, and builds the URL of one file
 * in a referenced repository. parse_hub_reference yields the HubReference that hub_file_url joins
 * onto the endpoint hub_endpoint returned. The name checks keep the organization and repository
 * name to letters, digits, '-', '_' and '.', so they go into the URL path unencoded.
 */
#include "tolva/remote/hub_reference.hpp"

#include "tolva/remote/url_text.hpp"

namespace tolva {

namespace {

constexpr std::string_view kPrefix = "hub:";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// A repository or organization name; the reason when it is not one.
std::expected<void, std::string> check_name(std::string_view name, std::string_view what) {
  if (name.empty()) return std::unexpected("empty " + std::string(what));
  for (const char c : name) {
    if (!is_name_char(c))
      return std::unexpected(std::string(what) + " holds a character other than letters, digits, '-', '_' and '.'");
  }
  // Example: "my.model" passes, while ".cache" and "model-" are refused here and "a..b" below.
  const auto edge = [](char c) { return c == '-' || c == '.'; };
  if (edge(name.front()) || edge(name.back())) {
    return std::unexpected(std::string(what) + " starts or ends with '-' or '.'");
  }
  if (name.find("..") != std::string_view::npos) return std::unexpected(std::string(what) + " holds \"..\"");
  return {};
}

}  // namespace

bool is_hub_reference(std::string_view text) { return text.starts_with(kPrefix); }

std::expected<std::string, std::string> hub_endpoint(const char* variable_value) {
  if (variable_value == nullptr || *variable_value == '\0') return std::string(kDefaultHubEndpoint);
  const std::string_view value(variable_value);
  const bool scheme = value.starts_with("https://") || value.starts_with("http://");
  const std::string_view rest = value.substr(value.find("://") + 3);
  if (!scheme || rest.empty() || rest.front() == '/') {
    return std::unexpected("TOLVA_HUB_ENDPOINT is not an http:// or https:// URL");
  }
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '?' || c == '#') {
      return std::unexpected("TOLVA_HUB_ENDPOINT holds a space, a control character, '?' or '#'");
    }
  }
  return std::string(value);
}

std::expected<HubReference, std::string> parse_hub_reference(std::string_view text) {
  if (!is_hub_reference(text)) return std::unexpected("does not start with \"hub:\"");
  text.remove_prefix(kPrefix.size());
  HubReference reference;
  // Only the first '@' splits, so in "hub:acme/model@v1@x" the revision is "v1@x". Without an '@',
  // reference.revision keeps its default.
  if (const auto at = text.find('@'); at != std::string_view::npos) {
    const std::string_view revision = text.substr(at + 1);
    if (revision.empty()) return std::unexpected("empty revision after '@'");
    for (const char c : revision) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= 0x20 || byte == 0x7F) return std::unexpected("revision holds a space or control character");
    }
    reference.revision = std::string(revision);
    text = text.substr(0, at);
  }
  // The split is at the first '/', so "acme/model/extra" leaves "model/extra" as the name, which
  // check_name refuses because '/' is not a name character.
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::unexpected("expected ORG/NAME");
  const std::string_view organization = text.substr(0, slash);
  const std::string_view name = text.substr(slash + 1);
  if (auto checked = check_name(organization, "organization"); !checked) return std::unexpected(checked.error());
  if (auto checked = check_name(name, "repository name"); !checked) return std::unexpected(checked.error());
  reference.organization = std::string(organization);
  reference.name = std::string(name);
  return reference;
}

std::string hub_file_url(std::string_view endpoint, const HubReference& reference, std::string_view file) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  std::string url(endpoint);
  url += '/';
  url += reference.organization;
  url += '/';
  url += reference.name;
  url += "/resolve/";
  append_percent_encoded(url, reference.revision, false);
  url += '/';
  append_percent_encoded(url, file, true);
  return url;
}

}  // namespace tolva
