#include "tolva/remote/url_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolva {
namespace {

struct TextCase {
  std::string name;
  std::string input;
  std::string expected;
};

// Case names are enough in test listings.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class RedactedUrlTest : public testing::TestWithParam<TextCase> {};

TEST_P(RedactedUrlTest, RemovesCredentials) { EXPECT_EQ(redacted_url(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, RedactedUrlTest,
                         testing::Values(TextCase{"Plain", "https://host/a/b.json", "https://host/a/b.json"},
                                         TextCase{"UserAndPassword", "https://user:secret@host:8443/a",
                                                  "https://host:8443/a"},
                                         TextCase{"AtInPassword", "https://u:p@ss@host/a", "https://host/a"},
                                         TextCase{"AtInPathOnly", "https://host/a@b", "https://host/a@b"},
                                         TextCase{"Query", "https://host/a?token=secret&x=1", "https://host/a"},
                                         TextCase{"Fragment", "https://host/a#secret", "https://host/a"},
                                         TextCase{"UserNoPath", "http://token@host", "http://host"},
                                         TextCase{"NoScheme", "host/a?sig=1", "host/a"}, TextCase{"Empty", "", ""}),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(FileUrlTest, JoinsBaseAndName) {
  EXPECT_EQ(file_url("https://host/model/", "config.json"), "https://host/model/config.json");
  EXPECT_EQ(file_url("https://host/model", "config.json"), "https://host/model/config.json");
  EXPECT_EQ(file_url("https://host/model/?x=1", "a b/c%.json"), "https://host/model/a%20b/c%25.json");
}

TEST(PercentEncodingTest, KeepsUnreservedOnly) {
  std::string out;
  append_percent_encoded(out, "aZ09-_.~/ \xff", false);
  EXPECT_EQ(out, "aZ09-_.~%2F%20%FF");
}

}  // namespace
}  // namespace tolva
