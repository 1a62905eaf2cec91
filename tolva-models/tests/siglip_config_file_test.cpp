/*
 * Tests SiglipConfigFile::read, which reads JSON from an open file descriptor into a
 * SiglipVisionConfig or returns a JsonError rendered as a message with line and column. Each input
 * goes through read_text, which writes it to an unlinked temporary file and passes the descriptor
 * to read. The table of message cases fixes the exact text and position of each parse failure. The
 * other tests cover the object, array and mixed layouts, defaults, skipping of unknown keys,
 * conversion of the epsilon to float, end-of-input reporting and a failing read.
 */
#include "tolva/models/siglip_config_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tolva {
namespace {

// ASSERT macros cannot be used in a function that returns a value, so failures here are EXPECTs.
// The file is rewound so read starts at its first byte, and unlinked at once so nothing stays in
// /tmp after the descriptor closes.
std::expected<SiglipConfigFile, JsonError> read_text(const std::string& text) {
  char path[] = "/tmp/tolva-config-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  ::unlink(path);
  return SiglipConfigFile::read(UniqueFd(fd));
}

std::string failure(const std::string& text) {
  auto result = read_text(text);
  // Success maps to "ok", so an input that should fail but parses gives a readable mismatch.
  return result ? "ok" : result.error().to_string();
}

// Builds the JsonError text these tests compare against, with message, line and column as
// to_string renders them.
std::string err(const std::string& message, int line, int column) {
  return "Error(\"" + message + "\", line: " + std::to_string(line) + ", column: " + std::to_string(column) + ")";
}

// The six fields with no default, without braces; num_channels and layer_norm_eps are left out so
// their defaults apply, 3 and default_layer_norm_epsilon().
const std::string kComplete =
    R"("hidden_size": 768, "image_size": 224, "intermediate_size": 3072, "num_attention_heads": 12, )"
    R"("num_hidden_layers": 12, "patch_size": 16)";

struct MessageCase {
  const char* name;
  std::string text;
  std::string expected;
};

class ConfigMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ConfigMessageTest, ReportsMessageAtItsPosition) {
  EXPECT_EQ(failure(GetParam().text), GetParam().expected);
}

const std::string kU64 = "u64";

// Lines and columns count from 1, and a column names the last byte read: in MissingField the inner
// closing brace is byte 37, where the missing field is found. With nothing read on a line the
// column is 0, as in Empty and NumberEndsLine. An array cut just before a defaulted position
// counts that position: three elements report 4 and five report 6, the fourth and sixth being
// layer_norm_eps and num_channels, while two report 2.
INSTANTIATE_TEST_SUITE_P(
    Config, ConfigMessageTest,
    ::testing::Values(
        MessageCase{"MissingField", R"({"vision_config": {"image_size": 224}})", err("missing field `hidden_size`", 1, 37)},
        MessageCase{"MissingVisionConfig", "{\"text_config\": {}\n}", err("missing field `vision_config`", 2, 1)},
        MessageCase{"DuplicateField", R"({"vision_config": {"hidden_size": 768, "hidden_size": 768}})",
                    err("duplicate field `hidden_size`", 1, 53)},
        MessageCase{"DuplicateFieldColonAfterSpace", "{\"vision_config\": {\"patch_size\": 1, \"patch_size\"  :",
                    err("duplicate field `patch_size`", 1, 51)},
        MessageCase{"DuplicateVisionConfig", "{\"vision_config\": [1,2,3,4,5,6,7,8], \"vision_config\": 1}",
                    err("duplicate field `vision_config`", 1, 53)},
        MessageCase{"EmptyVisionArray", "{\"vision_config\": []}",
                    err("invalid length 0, expected struct SiglipVisionConfig with 8 elements", 1, 20)},
        MessageCase{"NegativeInteger", R"({"vision_config": {"hidden_size": -768}})",
                    err("invalid value: integer `-768`, expected u64", 1, 39)},
        MessageCase{"FloatForInteger", R"({"vision_config": {"hidden_size": 1.5}})",
                    err("invalid type: floating point `1.5`, expected u64", 1, 38)},
        MessageCase{"MinusZero", R"({"vision_config": {"hidden_size": -0}})",
                    err("invalid type: floating point `-0.0`, expected u64", 1, 37)},
        MessageCase{"TooLargeInteger", R"({"vision_config": {"hidden_size": 18446744073709551616}})",
                    err("invalid type: floating point `1.8446744073709552e+19`, expected u64", 1, 55)},
        MessageCase{"StringForInteger", R"({"vision_config": {"hidden_size": "768"}})",
                    err("invalid type: string \\\"768\\\", expected u64", 1, 39)},
        MessageCase{"StringForRecord", R"({"vision_config": "x"})",
                    err("invalid type: string \\\"x\\\", expected struct SiglipVisionConfig", 1, 21)},
        MessageCase{"NullForRecord", R"({"vision_config": null})",
                    err("invalid type: null, expected struct SiglipVisionConfig", 1, 22)},
        MessageCase{"BooleanForFloat", "{\"vision_config\": {\"layer_norm_eps\": true}}",
                    err("invalid type: boolean `true`, expected f32", 1, 41)},
        MessageCase{"NumberForFile", "5", err("invalid type: integer `5`, expected struct SiglipConfigFile", 1, 1)},
        MessageCase{"ArrayForInteger", R"({"vision_config": {"hidden_size": [1]}})",
                    err("invalid type: sequence, expected u64", 1, 35)},
        MessageCase{"EmptyTopArray", "[]", err("invalid length 0, expected struct SiglipConfigFile with 1 element", 1, 2)},
        MessageCase{"ShortVisionArray", R"({"vision_config": [768, 224]})",
                    err("invalid length 2, expected struct SiglipVisionConfig with 8 elements", 1, 28)},
        MessageCase{"ThreeElementsSkipDefault", "[[1, 2, 3]]",
                    err("invalid length 4, expected struct SiglipVisionConfig with 8 elements", 1, 10)},
        MessageCase{"FiveElementsSkipDefault", "[[1, 2, 3, 4, 5]]",
                    err("invalid length 6, expected struct SiglipVisionConfig with 8 elements", 1, 16)},
        MessageCase{"NineElements", "[[1, 2, 3, 4, 5, 6, 7, 8, 9]]", err("trailing characters", 1, 27)},
        MessageCase{"VisionArrayTrailingComma", "[[1, 2, 3, 4, 5, 6, 7, 8,]]", err("trailing comma", 1, 26)},
        MessageCase{"TopArrayTwoElements", "[[1, 2, 3, 4, 5, 6, 7, 8], 2]", err("trailing characters", 1, 28)},
        MessageCase{"Empty", "", err("EOF while parsing a value", 1, 0)},
        MessageCase{"OnlyWhitespace", "\n  \n ", err("EOF while parsing a value", 3, 1)},
        MessageCase{"TrailingObject", "{\"vision_config\": [1, 2, 3, 4, 5, 6, 7, 8]}\n{}", err("trailing characters", 2, 1)},
        MessageCase{"NumberEndsLine", "{\"vision_config\": {\"hidden_size\": 1.5\n}}",
                    err("invalid type: floating point `1.5`, expected u64", 2, 0)},
        MessageCase{"EpsilonOutOfRange", "{\"vision_config\": {\"layer_norm_eps\": 1e400}}", err("number out of range", 1, 43)},
        MessageCase{"KeyNotString", "{vision_config: 1}", err("key must be a string", 1, 2)},
        MessageCase{"ExpectedColon", "{\"vision_config\" 1}", err("expected `:`", 1, 18)},
        MessageCase{"ExpectedCommaOrBrace", "{\"a\": 1 \"b\": 2}", err("expected `,` or `}`", 1, 9)},
        MessageCase{"TrailingCommaObject", "{\"a\": 1,}", err("trailing comma", 1, 9)},
        MessageCase{"EofInObject", "{\"vision_config\": {\"hidden_size\": 1", err("EOF while parsing an object", 1, 35)},
        MessageCase{"EofInString", "{\"vision_co", err("EOF while parsing a string", 1, 11)},
        MessageCase{"EofInSkippedList", "{\"x\": [1, [2", err("EOF while parsing a list", 1, 12)},
        MessageCase{"SyntaxErrorInSkippedValue", "{\"x\": [1, {\"y\": tru}]}", err("expected ident", 1, 20)},
        MessageCase{"ByteOrderMark", "\xef\xbb\xbf{}", err("expected value", 1, 1)},
        MessageCase{"InvalidUnicodeInKey", "{\"\xe9\": 1}", err("invalid unicode code point", 1, 4)},
        MessageCase{"LoneSurrogateInKey", R"({"\udc00": 1})", err("lone leading surrogate in hex escape", 1, 8)},
        MessageCase{"UnpairedHighSurrogateInKey", R"({"\ud800": 1})", err("unexpected end of hex escape", 1, 9)},
        MessageCase{"InvalidEscapeInKey", R"({"\q": 1})", err("invalid escape", 1, 4)},
        MessageCase{"ControlByteInKey", "{\"a\x01\": 1}", err("control character (\\\\u0000-\\\\u001F) found while parsing a string", 1, 4)},
        MessageCase{"InvalidUnicodeInDescribedString", "{\"vision_config\": \"\xff\"}", err("invalid unicode code point", 1, 21)}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// Reads the plain object form; the bit_cast compares the default epsilon's exact bits rather than
// relying on float equality.
TEST(SiglipConfigFileTest, ObjectFormWithDefaults) {
  auto result = read_text("{\"vision_config\": {" + kComplete + "}}");
  ASSERT_TRUE(result) << result.error().to_string();
  const SiglipVisionConfig& c = result->vision_config;
  EXPECT_EQ(c.hidden_size, 768u);
  EXPECT_EQ(c.image_size, 224u);
  EXPECT_EQ(c.intermediate_size, 3072u);
  EXPECT_EQ(c.num_attention_heads, 12u);
  EXPECT_EQ(c.num_channels, 3u);
  EXPECT_EQ(c.num_hidden_layers, 12u);
  EXPECT_EQ(c.patch_size, 16u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(c.layer_norm_eps), 0x358637BDu);
}

TEST(SiglipConfigFileTest, ArrayAndMixedForms) {
  // The same config in three layouts: arrays at both levels, an object holding an array, and an
  // array holding an object. In array form the fourth element is layer_norm_eps and the sixth
  // num_channels, which is why those follow 3072 and 12.
  for (const std::string& text : std::vector<std::string>{"[[768, 224, 3072, 1e-6, 12, 3, 12, 16]]",
                                 "{\"vision_config\": [768, 224, 3072, 1e-6, 12, 3, 12, 16]}",
                                 "[{" + kComplete + ", \"num_channels\": 3}]"}) {
    auto result = read_text(text);
    ASSERT_TRUE(result) << text << ": " << result.error().to_string();
    EXPECT_EQ(result->vision_config.hidden_size, 768u);
    EXPECT_EQ(result->vision_config.patch_size, 16u);
    EXPECT_EQ(result->vision_config.num_channels, 3u);
    // 1e-6 in the arrays and the omitted key in the mixed form must both give exactly
    // default_layer_norm_epsilon().
    EXPECT_EQ(result->vision_config.layer_norm_eps, default_layer_norm_epsilon());
  }
}

TEST(SiglipConfigFileTest, SkipsUnknownKeysAtBothLevels) {
  // A 100000-deep nested array and a ten-million-byte string sit under unknown keys and must be
  // skipped, not rejected.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string text = "{\"\": 1, \"Hidden_Size\": 5, \"text_config\": {\"a\": [\"\xff\xfe\", 1e999, -0.5e-999, null]},"
                           " \"vision_config\": {\"deep\": " + deep + ", \"s\": \"" + std::string(10'000'000, 'x') +
                           "\", \"h\\u0069dden_size\": 768" + kComplete.substr(kComplete.find(',')) + "}, \"z\": {}}\n  ";
  auto result = read_text(text);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->vision_config.hidden_size, 768u);
  // Key matching is case-sensitive: Hidden_Size is skipped, so hidden_size is missing, reported at
  // the closing brace, byte 38.
  EXPECT_EQ(failure("{\"vision_config\": {\"Hidden_Size\": 768}}"), err("missing field `hidden_size`", 1, 38));
}

TEST(SiglipConfigFileTest, ConvertsLayerNormEpsilon) {
  // The JSON number is narrowed to float: beyond its range gives infinity of the same sign, too
  // small gives 0, -0 keeps its sign, and 18446744073709551615 rounds up to 2^64. Negative values
  // are accepted.
  const std::pair<std::string, float> cases[] = {
      {"1", 1.0f},
      {"1e-6", default_layer_norm_epsilon()},
      {"0.000001", default_layer_norm_epsilon()},
      {"1e39", std::numeric_limits<float>::infinity()},
      {"-1e39", -std::numeric_limits<float>::infinity()},
      {"1e-50", 0.0f},
      {"-0", -0.0f},
      {"18446744073709551615", 18446744073709551616.0f},
      {"-3", -3.0f},
  };
  for (const auto& [text, value] : cases) {
    auto result = read_text("{\"vision_config\": {\"layer_norm_eps\": " + text + ", " + kComplete + "}}");
    ASSERT_TRUE(result) << text;
    EXPECT_EQ(result->vision_config.layer_norm_eps, value) << text;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared separately.
    EXPECT_EQ(std::signbit(result->vision_config.layer_norm_eps), std::signbit(value)) << text;
  }
}

TEST(SiglipConfigFileTest, ReportsEveryFileEndAsEof) {
  const std::string text = "{\"vision_config\": {" + kComplete + ", \"layer_norm_eps\": 1.5e-6}}";
  // Every proper prefix, from empty up, must fail as end of input; the text is one line, so the
  // column equals the prefix length, as in Empty where cut 0 gives column 0.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    const std::string rendered = failure(text.substr(0, cut));
    EXPECT_NE(rendered.find("EOF while parsing"), std::string::npos) << cut << ": " << rendered;
    EXPECT_NE(rendered.find("line: 1, column: " + std::to_string(cut) + ")"), std::string::npos) << rendered;
  }
}

TEST(SiglipConfigFileTest, ReadErrorsAreInputOutputFailures) {
  const int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto result = SiglipConfigFile::read(UniqueFd(fd));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), err("Is a directory (os error 21)", 0, 0));
}

}  // namespace
}  // namespace tolva
