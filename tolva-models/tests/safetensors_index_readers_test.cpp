// The one-pass reader of model.safetensors.index.json against the exact
// reader: on a table of inputs, on every cut of a common index and on every
// small change to it, both give the same index or the same error, and the
// one-pass reader takes exactly the inputs it is meant to take.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fast_index_reader.hpp"
#include "index_text_reading.hpp"
#include "tolva/models/safetensors_index_file.hpp"

namespace tolva {
namespace {

using namespace std::string_view_literals;

// Every field of a result, so that two results compare as text.
std::string describe(const std::expected<SafetensorsIndexFile, JsonError>& read) {
  // An error is compared through its rendered text, so the two readers must agree on message, line
  // and column, not only on failing.
  if (!read) return read.error().to_string();
  std::string text = "total " + (read->total_size() ? std::to_string(*read->total_size()) : std::string("-"));
  for (const WeightMapEntry& entry : read->weight_map()) {
    const std::string_view tensor = read->tensor(entry);
    text += " " + std::string(tensor) + "=" + std::to_string(entry.shard_number) + ":" + std::string(read->shard(entry));
    // find must return the address of this very entry, so a lookup that reaches another entry of
    // the same name, or none, changes the text.
    if (read->find(tensor) != &entry) text += "(not found)";
  }
  // Shard names are appended in the order shard_names gives them, so that order is compared too.
  for (std::string_view shard : read->shard_names()) text += " [" + std::string(shard) + "]";
  return text;
}

// The filled index is discarded; only whether FastIndexReader::read accepts the text matters here,
// and contents are compared through read_index_text.
bool fast_reader_takes(std::string_view text) {
  SafetensorsIndexFile index;
  return FastIndexReader::read(text, index);
}

void expect_readers_agree(std::string_view text) {
  // The text is copied into a shared string, and each read receives that owner together with a
  // view of its characters.
  auto owner = std::make_shared<const std::string>(text);
  const auto either = read_index_text(owner, *owner, ReaderChoice::fast_where_it_can);
  const auto exact = read_index_text(owner, *owner, ReaderChoice::exact_only);
  // The result that may come from the one-pass reader must match the exact reader's, field for
  // field or error for error.
  EXPECT_EQ(describe(either), describe(exact)) << text;
  // What the one-pass reader takes, the exact one takes too.
  if (fast_reader_takes(text)) {
    EXPECT_TRUE(exact.has_value()) << text;
  }
}

struct ReaderCase {
  std::string_view name;
  std::string text;
  bool fast;  // whether the one-pass reader takes it
};

// Cases marked true are forms the one-pass reader must take: either key order, any JSON white
// space, null or absent metadata, metadata with only string-valued keys besides total_size, and
// totals up to 18446744073709551615. Escapes, non-integer or out-of-range totals, repeated or
// extra keys, shard names that are empty, "." or contain a slash, and malformed text are marked
// false.
std::vector<ReaderCase> reader_cases() {
  return {
      {"Common", R"({"metadata": {"total_size": 12}, "weight_map": {"a": "s1", "b": "s2", "c": "s1"}})", true},
      {"WeightMapFirst", "{\n  \"weight_map\" : {\"a\":\"s1\"} ,\r\n\t\"metadata\":{\"format\":\"pt\",\"total_size\":0}\n}\n", true},
      {"NullMetadata", R"({"metadata": null, "weight_map": {}})", true},
      {"NoMetadata", R"({"weight_map": {"a": "s"}})", true},
      {"MetadataWithoutTotal", R"({"metadata": {"format": "pt"}, "weight_map": {"a": "s"}})", true},
      {"LargestTotal", R"({"metadata": {"total_size": 18446744073709551615}, "weight_map": {"a": "s"}})", true},
      {"NonAsciiNames", R"({"weight_map": {"é": "ü.safetensors"}})", true},
      {"EscapedNames", R"({"weight_map": {"\u0061": "s1", "b\n": "s\u00e9"}})", false},
      {"FloatTotal", R"({"metadata": {"total_size": 1.5e3}, "weight_map": {"a": "s"}})", false},
      {"LeadingZeroTotal", R"({"metadata": {"total_size": 007}, "weight_map": {"a": "s"}})", false},
      {"NegativeTotal", R"({"metadata": {"total_size": -1}, "weight_map": {"a": "s"}})", false},
      {"TotalBeyondU64", R"({"metadata": {"total_size": 18446744073709551616}, "weight_map": {"a": "s"}})", false},
      {"NumberInMetadata", R"({"metadata": {"total_size": 1, "n": 1}, "weight_map": {"a": "s"}})", false},
      {"RepeatedTotal", R"({"metadata": {"total_size": 1, "total_size": 2}, "weight_map": {"a": "s"}})", false},
      {"RepeatedTensor", R"({"weight_map": {"a": "s", "b": "s", "a": "t"}})", false},
      {"RepeatedWeightMap", R"({"weight_map": {"a": "s"}, "weight_map": {"b": "s"}})", false},
      {"RepeatedMetadata", R"({"metadata": null, "metadata": null, "weight_map": {}})", false},
      {"ShardOutsideTheDirectory", R"({"weight_map": {"a": "../s"}})", false},
      {"ShardInASubdirectory", R"({"weight_map": {"a": "d/s"}})", false},
      {"EmptyShard", R"({"weight_map": {"a": ""}})", false},
      {"DotShard", R"({"weight_map": {"a": "."}})", false},
      {"ShardNotAString", R"({"weight_map": {"a": 5}})", false},
      {"OtherKey", R"({"weight_map": {"a": "s"}, "extra": [1, 2]})", false},
      {"TrailingCharacters", R"({"weight_map": {"a": "s"}} x)", false},
      {"TrailingComma", R"({"weight_map": {"a": "s",}})", false},
      {"NoWeightMap", R"({"metadata": {}})", false},
      {"InvalidUtf8", "{\"weight_map\": {\"a\": \"s\xff\"}}", false},
      {"ControlByteInName", "{\"weight_map\": {\"a\tb\": \"s\"}}", false},
      {"NulInShard", R"({"weight_map": {"a": "x\u0000y"}})", false},
      {"NotAnObject", "[]", false},
      {"Empty", "", false},
  };
}

class IndexReaders : public testing::TestWithParam<ReaderCase> {};

TEST_P(IndexReaders, AgreeAndTheOnePassReaderTakesTheCommonForm) {
  const ReaderCase& c = GetParam();
  EXPECT_EQ(fast_reader_takes(c.text), c.fast);
  expect_readers_agree(c.text);
}

// Each case's name becomes the test name, so names must be unique and use only characters gtest
// allows in test names.
INSTANTIATE_TEST_SUITE_P(Indexes, IndexReaders, testing::ValuesIn(reader_cases()),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// An index as writers lay it out, with the same shard named in turn and again.
const std::string& common_index() {
  // Built once on first use; the last tensor name is two non-ASCII bytes, so cuts and changes also
  // land inside a non-ASCII name.
  static const std::string text =
      "{\n  \"metadata\": {\n    \"total_size\": 3506176\n  },\n  \"weight_map\": {\n"
      "    \"logit_bias\": \"model-00002-of-00002.safetensors\",\n"
      "    \"text_model.head.bias\": \"model-00001-of-00002.safetensors\",\n"
      "    \"vision_model.head.probe\": \"model-00002-of-00002.safetensors\",\n"
      "    \"\xC3\xA9\": \"model-00001-of-00002.safetensors\"\n  }\n}\n";
  return text;
}

TEST(IndexReaders, AgreeOnEveryTruncation) {
  const std::string& text = common_index();
  EXPECT_TRUE(fast_reader_takes(text));
  expect_readers_agree(text);
  // cut stops one short of the size, so the empty text and every proper prefix are tried; the
  // whole text is checked just above.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    const std::string_view prefix = std::string_view(text).substr(0, cut);
    // Cutting only the trailing white space leaves a complete index.
    EXPECT_EQ(fast_reader_takes(prefix), cut > text.rfind('}'));
    expect_readers_agree(prefix);
  }
}

// Each byte changed to each of a set of bytes, inserted before, or removed.
TEST(IndexReaders, AgreeOnEverySmallChange) {
  const std::string& text = common_index();
  // The sv literal keeps the trailing NUL inside the view, where a view built from a plain char
  // pointer would stop at it.
  constexpr std::string_view kBytes = "{}[]\":,./ \n\\0129-.eEu\xC3\x00"sv;
  for (std::size_t at = 0; at < text.size(); ++at) {
    SCOPED_TRACE(testing::Message() << "at " << at);
    for (char byte : kBytes) {
      std::string changed = text;
      // Replacing keeps the length, the insert puts the byte before position at, and the erase
      // below removes that position.
      changed[at] = byte;
      expect_readers_agree(changed);
      changed = text;
      changed.insert(at, 1, byte);
      expect_readers_agree(changed);
    }
    std::string shorter = text;
    shorter.erase(at, 1);
    expect_readers_agree(shorter);
  }
}

}  // namespace
}  // namespace tolva
