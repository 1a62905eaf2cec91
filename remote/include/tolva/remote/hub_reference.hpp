#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tolva {

// A model hub repository named as hub:ORG/NAME or hub:ORG/NAME@REVISION.
struct HubReference {
  std::string organization;
  std::string name;
  std::string revision = "main";

  friend bool operator==(const HubReference&, const HubReference&) = default;
};

// The endpoint used when TOLVA_HUB_ENDPOINT is not set.
inline constexpr std::string_view kDefaultHubEndpoint = "https://huggingface.co";

// The endpoint from the value of TOLVA_HUB_ENDPOINT (null or empty: the
// default); refused unless it is an http:// or https:// URL without query.
[[nodiscard]] std::expected<std::string, std::string> hub_endpoint(const char* variable_value);

// True when the text is meant as a hub reference (it starts with "hub:").
[[nodiscard]] bool is_hub_reference(std::string_view text);

// Parses "hub:ORG/NAME[@REVISION]". ORG and NAME are letters, digits, '-',
// '_' and '.', neither starting nor ending with '-' or '.', and without "..";
// the revision is any non-empty text without control characters or spaces
// (branch names hold '/'). Refused with the reason.
[[nodiscard]] std::expected<HubReference, std::string> parse_hub_reference(std::string_view text);

// {endpoint}/{ORG}/{NAME}/resolve/{REVISION}/{file}: the revision is
// percent-encoded whole, the file name segment by segment; a '/' at the end
// of the endpoint is dropped.
[[nodiscard]] std::string hub_file_url(std::string_view endpoint, const HubReference& reference, std::string_view file);

}  // namespace tolva
