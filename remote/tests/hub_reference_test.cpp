#include "tolva/remote/hub_reference.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolva {
namespace {

struct HubCase {
  std::string name;
  std::string text;
  std::optional<HubReference> expected;  // nothing: refused
};

// Case names are enough in test listings.
void PrintTo(const HubCase& c, std::ostream* out) { *out << c.name; }

class HubReferenceTest : public testing::TestWithParam<HubCase> {};

TEST_P(HubReferenceTest, ParsesOrRefuses) {
  const HubCase& c = GetParam();
  const auto parsed = parse_hub_reference(c.text);
  if (c.expected) {
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, *c.expected);
  } else {
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_FALSE(parsed.error().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HubReferenceTest,
    testing::Values(
        HubCase{"Plain", "hub:google/siglip-base-patch16-224",
                HubReference{"google", "siglip-base-patch16-224", "main"}},
        HubCase{"Revision", "hub:google/siglip-so400m@v1.0", HubReference{"google", "siglip-so400m", "v1.0"}},
        HubCase{"RevisionWithSlash", "hub:org/name@refs/pr/12", HubReference{"org", "name", "refs/pr/12"}},
        HubCase{"CommitRevision", "hub:a_b/c.d@0123abcd", HubReference{"a_b", "c.d", "0123abcd"}},
        HubCase{"NoPrefix", "google/siglip", std::nullopt}, HubCase{"NoOrganization", "hub:siglip", std::nullopt},
        HubCase{"EmptyName", "hub:google/", std::nullopt}, HubCase{"EmptyOrganization", "hub:/siglip", std::nullopt},
        HubCase{"ThreeParts", "hub:a/b/c", std::nullopt}, HubCase{"DotDot", "hub:a/b..c", std::nullopt},
        HubCase{"ParentDirectory", "hub:../b", std::nullopt}, HubCase{"LeadingDash", "hub:-a/b", std::nullopt},
        HubCase{"TrailingDot", "hub:a/b.", std::nullopt}, HubCase{"Space", "hub:a/b c", std::nullopt},
        HubCase{"EmptyRevision", "hub:a/b@", std::nullopt}, HubCase{"RevisionWithSpace", "hub:a/b@x y", std::nullopt},
        HubCase{"RevisionWithNewline", "hub:a/b@x\ny", std::nullopt},
        HubCase{"QueryInName", "hub:a/b?x=1", std::nullopt}),
    [](const testing::TestParamInfo<HubCase>& info) { return info.param.name; });

TEST(HubFileUrlTest, BuildsTheResolveUrl) {
  const HubReference reference{"google", "siglip-base", "main"};
  EXPECT_EQ(hub_file_url(kDefaultHubEndpoint, reference, "config.json"),
            "https://huggingface.co/google/siglip-base/resolve/main/config.json");
  EXPECT_EQ(hub_file_url("http://127.0.0.1:8080/mirror/", reference, "model.safetensors"),
            "http://127.0.0.1:8080/mirror/google/siglip-base/resolve/main/model.safetensors");
}

TEST(HubFileUrlTest, EncodesTheRevisionWholeAndTheFileBySegment) {
  const HubReference reference{"org", "name", "refs/pr/1"};
  EXPECT_EQ(hub_file_url("https://hub.example", reference, "sub dir/a#b.json"),
            "https://hub.example/org/name/resolve/refs%2Fpr%2F1/sub%20dir/a%23b.json");
}

TEST(HubEndpointTest, DefaultOrTheVariable) {
  EXPECT_EQ(hub_endpoint(nullptr), "https://huggingface.co");
  EXPECT_EQ(hub_endpoint(""), "https://huggingface.co");
  EXPECT_EQ(hub_endpoint("http://127.0.0.1:8080/mirror"), "http://127.0.0.1:8080/mirror");
  for (const char* bad : {"huggingface.co", "ftp://host", "https://", "https:///path", "https://host/a b",
                          "https://host/?x=1", "https://host/#f"}) {
    EXPECT_FALSE(hub_endpoint(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace tolva
