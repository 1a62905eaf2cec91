/*
 * Tests of http_options_from_environment, fed from a map instead of the process environment so
 * each case sees only the variables it names. They check the defaults, the token from TOLVA_TOKEN
 * or from the file TOLVA_TOKEN_FILE names, the refusal of bad tokens without echoing them, and
 * which variable the CA bundle comes from.
 */
#include "tolva/remote/http_options.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "temp_dir.hpp"

namespace tolva {
namespace {

using Variables = std::map<std::string, std::string>;

std::expected<HttpOptions, std::string> from(const Variables& variables) {
  // Absent names give nullptr as getenv does; the returned pointers stay valid because the map
  // outlives the call.
  return http_options_from_environment([&](const char* name) -> const char* {
    const auto found = variables.find(name);
    return found == variables.end() ? nullptr : found->second.c_str();
  });
}

TEST(HttpOptionsTest, NothingSetGivesTheDefaults) {
  const auto options = from({});
  ASSERT_TRUE(options.has_value());
  EXPECT_FALSE(options->token.has_value());
  EXPECT_FALSE(options->extra_ca_bundle.has_value());
  EXPECT_EQ(options->max_tries, 3);
  EXPECT_EQ(options->max_redirects, 10);
}

TEST(HttpOptionsTest, TokenFromTheVariableOrTheFileItNames) {
  test::TempDir dir;
  // The file holds leading spaces and a trailing newline, and the token read from it is trimmed to
  // "hf_from_file".
  std::ofstream(dir / "token") << "  hf_from_file\n";
  EXPECT_EQ(from({{"TOLVA_TOKEN", "hf_direct"}})->token, "hf_direct");
  EXPECT_EQ(from({{"TOLVA_TOKEN_FILE", (dir / "token").string()}})->token, "hf_from_file");
  // The variable wins over the file.
  EXPECT_EQ(from({{"TOLVA_TOKEN", "hf_direct"}, {"TOLVA_TOKEN_FILE", (dir / "token").string()}})->token, "hf_direct");
  // Empty is unset.
  EXPECT_FALSE(from({{"TOLVA_TOKEN", ""}})->token.has_value());
}

TEST(HttpOptionsTest, BadTokensAreRefusedWithoutShowingThem) {
  test::TempDir dir;
  std::ofstream(dir / "two-words") << "hf_secret other";
  // A line break, a space, two words in the file and a missing file must each be refused.
  const std::vector<Variables> cases = {
      {{"TOLVA_TOKEN", "hf_secret\r\nX-Injected: 1"}},
      {{"TOLVA_TOKEN", "hf_secret with space"}},
      {{"TOLVA_TOKEN_FILE", (dir / "two-words").string()}},
      {{"TOLVA_TOKEN_FILE", (dir / "missing").string()}},
  };
  for (const Variables& variables : cases) {
    const auto options = from(variables);
    ASSERT_FALSE(options.has_value()) << variables.begin()->second;
    // "secret" appears only inside the tokens, so finding it would mean the message shows the
    // token; the message must instead start with the variable's name.
    EXPECT_EQ(options.error().find("secret"), std::string::npos) << options.error();
    EXPECT_TRUE(options.error().starts_with(variables.begin()->first)) << options.error();
  }
}

TEST(HttpOptionsTest, CaBundleFromCurlsVariableBeforeOpenSsls) {
  // CURL_CA_BUNDLE wins when both are set; SSL_CERT_FILE is used alone otherwise.
  EXPECT_EQ(from({{"CURL_CA_BUNDLE", "/a.pem"}, {"SSL_CERT_FILE", "/b.pem"}})->extra_ca_bundle, "/a.pem");
  EXPECT_EQ(from({{"SSL_CERT_FILE", "/b.pem"}})->extra_ca_bundle, "/b.pem");
}

}  // namespace
}  // namespace tolva
