// The config.json reader of the checks and the reader of the shard index.

#include "tolva/models/model_config_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/models/model_config_check.hpp"
#include "index_text_reading.hpp"
#include "tolva/models/safetensors_index_file.hpp"

namespace tolva {
namespace {

// Borrows the text as bytes with no copy; the span is valid only as long as the string or literal
// it views.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The error as the check reports it, or "ok".
std::string error_of(std::string_view config) {
  // Success is reported as "ok". A failure becomes its finding through the one-argument
  // model_config_finding and is given as code name, a space and message, with no key. A table row
  // thus holds both the kind of refusal and the reader's exact text.
  auto read = read_model_config(bytes_of(config));
  if (read) return "ok";
  return std::string(model_config_finding(read.error()).code_name()) + " " + model_config_finding(read.error()).message;
}

// Lists the recorded defaults in the reader's own order as key=value strings, so a comparison
// checks order and values at once.
std::vector<std::string> defaulted_keys(const ModelConfigFile& file) {
  std::vector<std::string> keys;
  for (const DefaultedKey& d : file.defaults) keys.push_back(d.key + "=" + d.value);
  return keys;
}

// In a nested SigLIP file, keys of the other layout are skipped even with a value of the wrong
// type. For example, num_patches inside vision_config is ignored, so the tower keeps no patch
// count. Since every other size is written out, the projection is the only default recorded.
TEST(ModelConfigFile, ReadsTheGeometryOfEachLayout) {
  auto siglip = read_model_config(bytes_of(R"({"vision_config": {"hidden_size": 1152, "image_size": 384,
      "intermediate_size": 4304, "num_attention_heads": 16, "num_hidden_layers": 27, "patch_size": 14,
      "num_channels": 3, "layer_norm_eps": 1e-06, "vision_use_head": false, "num_patches": "not a key here"},
      "text_config": {"vocab_size": 32000, "hidden_size": 1152, "intermediate_size": 4304, "num_hidden_layers": 27,
      "num_attention_heads": 16, "max_position_embeddings": 64, "projection_size": null},
      "model_type": "siglip"})"));
  ASSERT_TRUE(siglip.has_value());
  EXPECT_EQ(siglip->config.architecture, Architecture::siglip);
  EXPECT_EQ(siglip->config.vision.hidden_size, 1152u);
  EXPECT_EQ(siglip->config.vision.image_size, 384u);
  EXPECT_EQ(siglip->config.vision.num_patches, std::nullopt);
  EXPECT_EQ(siglip->config.vision.layer_norm_eps, 1e-6);
  EXPECT_FALSE(siglip->config.vision.use_head);
  ASSERT_TRUE(siglip->config.text.has_value());
  // A null projection follows the text width, and says so.
  EXPECT_EQ(siglip->config.text->projection_size, 1152u);
  EXPECT_EQ(defaulted_keys(*siglip), std::vector<std::string>{"text_config.projection_size=1152"});

  // The flat SigLIP 2 vision layout reads its sizes from the top level. The nested tower keys and
  // image_size are skipped whatever their type, and the integer 1 is taken as an epsilon of 1.0.
  // There is no text tower, nothing is defaulted, and the vision keys carry no prefix.
  auto siglip2 = read_model_config(bytes_of(R"({"model_type": "siglip2_vision_model", "num_patches": 576,
      "image_size": "not a key here", "hidden_size": 768, "intermediate_size": 3072, "num_attention_heads": 12,
      "num_hidden_layers": 12, "patch_size": 16, "num_channels": 3, "layer_norm_eps": 1, "vision_use_head": true,
      "vision_config": "not a key here", "text_config": 5})"));
  ASSERT_TRUE(siglip2.has_value());
  EXPECT_EQ(siglip2->config.architecture, Architecture::siglip2_vision);
  EXPECT_EQ(siglip2->config.vision.num_patches, 576u);
  EXPECT_EQ(siglip2->config.vision.image_size, std::nullopt);
  EXPECT_EQ(siglip2->config.vision.layer_norm_eps, 1.0);
  EXPECT_FALSE(siglip2->config.text.has_value());
  EXPECT_TRUE(siglip2->defaults.empty());
  EXPECT_EQ(siglip2->vision_key_prefix(), "");
}

// Every absent key is recorded once, vision before text, with the value it was given. Here that is
// 8 vision keys (patch_size is written) and 7 text keys, with the projection last and equal to the
// text hidden size.
TEST(ModelConfigFile, DefaultsEveryAbsentKeyOnce) {
  // The flagship base configuration leaves the geometry to the defaults.
  auto base = read_model_config(bytes_of(R"({"architectures": ["SiglipModel"], "initializer_factor": 1.0,
      "model_type": "siglip", "text_config": {"model_type": "siglip_text_model"},
      "vision_config": {"model_type": "siglip_vision_model", "patch_size": 16}})"));
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(defaulted_keys(*base),
            (std::vector<std::string>{
                "vision_config.hidden_size=768", "vision_config.intermediate_size=3072",
                "vision_config.num_hidden_layers=12", "vision_config.num_attention_heads=12",
                "vision_config.num_channels=3", "vision_config.image_size=224", "vision_config.layer_norm_eps=1e-6",
                "vision_config.vision_use_head=true", "text_config.vocab_size=32000", "text_config.hidden_size=768",
                "text_config.intermediate_size=3072", "text_config.num_hidden_layers=12",
                "text_config.num_attention_heads=12", "text_config.max_position_embeddings=64",
                "text_config.projection_size=768"}));
  EXPECT_EQ(base->config.vision.patch_size, 16u);

  // No model_type: a vision_config makes it a SigLIP model; null objects count as absent.
  auto bare = read_model_config(bytes_of(R"({"vision_config": {}, "text_config": null})"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->config.architecture, Architecture::siglip);
  // With nothing written, 9 vision keys (patch_size among them) and 7 text keys are defaulted.
  EXPECT_EQ(bare->defaults.size(), 9u + 7u);

  // SigLIP 2's nested layout defaults a patch count of 256 in place of an image size. The
  // projection follows the written text hidden size, 1024, as its last default.
  auto siglip2 = read_model_config(bytes_of(R"({"model_type": "siglip2", "text_config": {"hidden_size": 1024}})"));
  ASSERT_TRUE(siglip2.has_value());
  EXPECT_EQ(siglip2->config.vision.num_patches, 256u);
  EXPECT_EQ(siglip2->config.text->projection_size, 1024u);
  EXPECT_EQ(defaulted_keys(*siglip2).back(), "text_config.projection_size=1024");
}

// Each JSON error is reported as Error("message", line: L, column: C). In the duplicate-key rows
// the column is that of the colon after the repeated name, for example 38 in the model_type row.
// model_type is matched exactly, so "Siglip" is refused. Without a model_type, only a
// vision_config can decide the layout.
TEST(ModelConfigFile, ErrorsCarryTheReadersPosition) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", "config-json Error(\"EOF while parsing a value\", line: 1, column: 0)"},
      {"[]", "config-json Error(\"invalid type: sequence, expected struct SiglipConfig\", line: 1, column: 1)"},
      {"{\"model_type\": 2}", "config-json Error(\"invalid type: integer `2`, expected a string\", line: 1, column: 17)"},
      {"{\"model_type\": \"siglip\", \"model_type\": \"siglip\"}",
       "config-json Error(\"duplicate field `model_type`\", line: 1, column: 38)"},
      // The syntax error after the towers is found even though the layout is known before it.
      {"{\"model_type\": \"siglip\", \"vision_config\": {}, \"x\": [1,]}",
       "config-json Error(\"trailing comma\", line: 1, column: 55)"},
      {"{\"model_type\": \"siglip\", \"vision_config\": {\"vision_use_head\": 1}}",
       "config-json Error(\"invalid type: integer `1`, expected a boolean\", line: 1, column: 64)"},
      {"{\"model_type\": \"siglip\", \"vision_config\": {\"layer_norm_eps\": \"x\"}}",
       "config-json Error(\"invalid type: string \\\"x\\\", expected f64\", line: 1, column: 64)"},
      {"{\"model_type\": \"siglip\", \"vision_config\": {\"patch_size\": -1}}",
       "config-json Error(\"invalid value: integer `-1`, expected u64\", line: 1, column: 60)"},
      {"{\"model_type\": \"siglip\", \"vision_config\": {\"patch_size\": 16, \"patch_size\": 16}}",
       "config-json Error(\"duplicate field `patch_size`\", line: 1, column: 74)"},
      {"{\"model_type\": \"siglip\", \"text_config\": []}",
       "config-json Error(\"invalid type: sequence, expected struct SiglipTextConfig\", line: 1, column: 41)"},
      {"{\"model_type\": \"siglip_vision_model\", \"hidden_size\": 1, \"hidden_size\": 2}",
       "config-json Error(\"duplicate field `hidden_size`\", line: 1, column: 70)"},
      {"{\"model_type\": \"siglip\"} x", "config-json Error(\"trailing characters\", line: 1, column: 26)"},
      {"{\"model_type\": \"Siglip\"}",
       "config-model-type model_type \"Siglip\" is not a SigLIP layout (expected \"siglip\", \"siglip_vision_model\", "
       "\"siglip2\" or \"siglip2_vision_model\")"},
      {"{\"text_config\": {}}",
       "config-model-type config.json has no \"model_type\" and no \"vision_config\" to tell its layout"},
  };
  for (const auto& [config, expected] : cases) EXPECT_EQ(error_of(config), expected) << config;
}

// 100000 nested brackets under an unknown key would need as many stack frames if skipped
// recursively. They are passed over along with a string holding a byte not valid in UTF-8 and an
// exponent beyond a double's range, because no tower key holds any of them.
TEST(ModelConfigFile, UnknownKeysAreSkippedAtAnyDepthWithoutRecursion) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  const std::string config = "{\"model_type\": \"siglip\", \"deep\": " + deep +
                             ", \"vision_config\": {\"odd\": \"\\u00e9\xff\", \"big\": 1e999999}}";
  EXPECT_EQ(error_of(config), "ok");
}

// The reader takes ownership of the descriptor and closes it before returning, so F_GETFD on the
// old number fails with EBADF. This is checked before anything else could reuse that number. The
// flat vision layout with patch_size written leaves 8 keys defaulted.
TEST(ModelConfigFile, ReadsAnOpenFileAndClosesIt) {
  const int fd = ::memfd_create("config.json", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string_view config = R"({"model_type": "siglip_vision_model", "patch_size": 14})";
  ASSERT_EQ(::write(fd, config.data(), config.size()), static_cast<ssize_t>(config.size()));
  auto read = read_model_config(UniqueFd(fd));
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->config.vision.patch_size, 14u);
  EXPECT_EQ(read->defaults.size(), 8u);
}

// Whatever the descriptor's offset, and however large the file (a large one is mapped).
TEST(ModelConfigFile, ReadsTheWholeFileFromItsFirstByte) {
  for (std::size_t padding : {std::size_t{0}, std::size_t{17} << 20}) {
    const int fd = ::memfd_create("config.json", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string config = std::string(padding, ' ') + R"({"model_type": "siglip2_vision_model"})" + "\n x";
    ASSERT_EQ(::write(fd, config.data(), config.size()), static_cast<ssize_t>(config.size()));
    ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
    auto read = read_model_config(UniqueFd(fd));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(model_config_finding(read.error()).message, "Error(\"trailing characters\", line: 2, column: 2)");
  }
}

// The read succeeds, and each invalid key becomes a finding: the vision sizes of 0, then the patch
// count 200, which lies between 14² = 196 and 15² = 225. Then come the text projection of 0, and a
// text hidden size of 10 that leaves a remainder of 2 over 4 heads. The order follows the reader's
// checks, not the file's.
TEST(ModelConfigCheck, NamesEachInvalidKey) {
  auto read = read_model_config(bytes_of(R"({"model_type": "siglip2", "vision_config": {"hidden_size": 0,
      "num_patches": 200, "num_channels": 0}, "text_config": {"hidden_size": 10, "num_attention_heads": 4,
      "projection_size": 0}})"));
  ASSERT_TRUE(read.has_value());
  std::vector<std::string> found;
  for (const Finding& f : invalid_config_findings(*read)) found.push_back(*f.key + ": " + f.message);
  EXPECT_EQ(found, (std::vector<std::string>{
                       "vision_config.hidden_size: vision_config.hidden_size is 0; every size must be positive",
                       "vision_config.num_channels: vision_config.num_channels is 0; every size must be positive",
                       "vision_config.num_patches: vision_config.num_patches 200 is not a square number of patches",
                       "text_config.projection_size: text_config.projection_size is 0; every size must be positive",
                       "text_config.num_attention_heads: text_config.hidden_size 10 is not a multiple of "
                       "text_config.num_attention_heads 4",
                   }));
}

// ---- the shard index --------------------------------------------------------------

std::string index_error(std::string_view text) {
  // Index errors carry no finding code, so only the error's text with its position is given.
  auto read = read_safetensors_index(bytes_of(text));
  return read ? "ok" : read.error().to_string();
}

// The weight map keeps the file's order ("b" before "a") rather than sorting. A whole total
// written as 1.5e3 reads as 1500, unknown members are skipped, and a null metadata leaves no
// total.
TEST(SafetensorsIndexFile, ReadsTheWeightMapInOrder) {
  auto index = read_safetensors_index(bytes_of(R"({"metadata": {"total_size": 1.5e3, "format": "pt"},
      "weight_map": {"b": "model-00002-of-00002.safetensors", "a": "model-00001-of-00002.safetensors"},
      "other": [1, {"x": null}]})"));
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->total_size(), 1500u);
  ASSERT_EQ(index->weight_map().size(), 2u);
  EXPECT_EQ(index->tensor(index->weight_map()[0]), "b");
  EXPECT_EQ(index->shard(index->weight_map()[1]), "model-00001-of-00002.safetensors");

  auto bare = read_safetensors_index(bytes_of(R"({"metadata": null, "weight_map": {}})"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->total_size(), std::nullopt);
  EXPECT_TRUE(bare->weight_map().empty());
  EXPECT_EQ(bare->find("a"), nullptr);
}

// Enough members that the table from name to entry grows several times; the
// names and shards stay valid when the index is moved.
TEST(SafetensorsIndexFile, FindsEveryTensorOfALargeMapAndItsRepetitionsLate) {
  // There are 1000 names, with shard numbers i / 300, so 0 to 3 (999 / 300 = 3) and four shard
  // names, each numbered in the order it first appears. find returns the entry's own address in
  // weight_map, which the loop checks after the index has been moved into a const copy.
  constexpr int kTensors = 1000;
  std::string text = R"({"weight_map": {)";
  for (int i = 0; i < kTensors; ++i) {
    text += (i == 0 ? "" : ", ") + std::string("\"t") + std::to_string(i) + "\": \"shard-" +
            std::to_string(i / 300) + ".safetensors\"";
  }
  auto read = read_safetensors_index(bytes_of(text + "}}"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  const SafetensorsIndexFile index = std::move(*read);
  ASSERT_EQ(index.weight_map().size(), std::size_t{kTensors});
  for (int i = 0; i < kTensors; ++i) {
    const std::string name = "t" + std::to_string(i);
    const WeightMapEntry* entry = index.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry, &index.weight_map()[static_cast<std::size_t>(i)]);
    EXPECT_EQ(index.tensor(*entry), name);
    EXPECT_EQ(index.shard(*entry), "shard-" + std::to_string(i / 300) + ".safetensors");
    EXPECT_EQ(entry->shard_number, static_cast<std::uint32_t>(i / 300));
  }
  ASSERT_EQ(index.shard_names().size(), 4u);
  EXPECT_EQ(index.shard_names()[3], "shard-3.safetensors");
  // These are near misses: one past the last name, and the bare prefix.
  EXPECT_EQ(index.find("t1000"), nullptr);
  EXPECT_EQ(index.find("t"), nullptr);

  // The last seven characters are `: "x"}}`, so column size − 6 is the colon after the repeated
  // "t3", reported only after all 1000 names.
  const std::string repeated = text + R"(, "t3": "x"}})";
  EXPECT_EQ(index_error(repeated), "Error(\"duplicate field `t3`\", line: 1, column: " +
                                       std::to_string(repeated.size() - 6) + ")");
}

// Names in increasing order, as writers sort them: found by halves until the
// table is asked for, and through it after, with the same answers.
TEST(SafetensorsIndexFile, FindsTheNamesOfAnIndexInOrderWithOrWithoutItsTable) {
  // Names are padded to four digits, t0000 to t0699, so their text order is their number order.
  // find searches by halves until prepare_lookups builds the table, and both ways must return the
  // same entries. The absent probes cover empty text, prefixes, a fifth digit, a letter, a
  // trailing space, one past the end, and names after every entry.
  constexpr int kTensors = 700;
  const auto name_of = [](int i) {
    std::string digits = std::to_string(i);
    return "t" + std::string(4 - digits.size(), '0') + digits;
  };
  std::string text = R"({"weight_map": {)";
  for (int i = 0; i < kTensors; ++i) {
    text += (i == 0 ? "\"" : ", \"") + name_of(i) + "\": \"s" + std::to_string(i % 3) + "\"";
  }
  auto read = read_safetensors_index(bytes_of(text + "}}"));
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  SafetensorsIndexFile index = std::move(*read);
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "through the table" : "by halves");
    if (prepared) index.prepare_lookups();
    for (int i = 0; i < kTensors; ++i) {
      const WeightMapEntry* entry = index.find(name_of(i));
      ASSERT_EQ(entry, &index.weight_map()[static_cast<std::size_t>(i)]) << name_of(i);
      EXPECT_EQ(index.tensor(*entry), name_of(i));
      EXPECT_EQ(index.shard(*entry), "s" + std::to_string(i % 3));
    }
    for (const char* absent : {"", "s", "t", "t0", "t00000", "t0001a", "t0699 ", "t0700", "u", "\xff"}) {
      EXPECT_EQ(index.find(absent), nullptr) << absent;
    }
  }
}

// Gives the total or "-", then each entry as tensor=shard number:shard name, then the shard names
// in numbering order. An entry is marked "(not found)" if find does not lead back to that very
// entry. A failure gives only the error text.
std::string describe(const std::expected<SafetensorsIndexFile, JsonError>& read) {
  if (!read) return read.error().to_string();
  std::string text = "total " + (read->total_size() ? std::to_string(*read->total_size()) : std::string("-"));
  for (const WeightMapEntry& entry : read->weight_map()) {
    const std::string_view tensor = read->tensor(entry);
    text += " " + std::string(tensor) + "=" + std::to_string(entry.shard_number) + ":" + std::string(read->shard(entry));
    if (read->find(tensor) != &entry) text += "(not found)";
  }
  for (std::string_view shard : read->shard_names()) text += " [" + std::string(shard) + "]";
  return text;
}

// The one-pass reader takes the common form and leaves the rest to the exact
// one: either way every index reads the same, and every error is the exact one.
TEST(SafetensorsIndexFile, OnePassAndExactReadingAgree) {
  // These inputs vary member order and whitespace, escapes, non-ASCII text, and totals with an
  // exponent, leading zeros, one past the largest u64 and the largest itself. They also include
  // duplicates at each level, a shard path leaving the directory, extra and trailing content, a
  // missing weight map, a byte not valid in UTF-8, a non-object, and empty text.
  std::vector<std::string> texts = {
      R"({"metadata": {"total_size": 12}, "weight_map": {"a": "s1", "b": "s2", "c": "s1"}})",
      "{\n  \"weight_map\" : {\"a\":\"s1\"} ,\r\n\t\"metadata\":{\"format\":\"pt\",\"total_size\":0}\n}\n",
      R"({"metadata": null, "weight_map": {}})",
      R"({"weight_map": {"\u0061": "s1", "b\n": "s\u00e9"}})",
      R"({"weight_map": {"é": "ü.safetensors"}})",
      R"({"metadata": {"total_size": 1.5e3}, "weight_map": {"a": "s"}})",
      R"({"metadata": {"total_size": 007}, "weight_map": {"a": "s"}})",
      R"({"metadata": {"total_size": 18446744073709551616}, "weight_map": {"a": "s"}})",
      R"({"metadata": {"total_size": 18446744073709551615, "n": 1}, "weight_map": {"a": "s"}})",
      R"({"metadata": {"total_size": 1, "total_size": 2}, "weight_map": {"a": "s"}})",
      R"({"weight_map": {"a": "s", "a": "t"}})",
      R"({"weight_map": {"a": "s"}, "weight_map": {"b": "s"}})",
      R"({"weight_map": {"a": "../s"}})",
      R"({"weight_map": {"a": "s"}, "extra": [1, 2]})",
      R"({"weight_map": {"a": "s"}} x)",
      R"({"weight_map": {"a": "s",}})",
      R"({"metadata": {}})",
      "{\"weight_map\": {\"a\": \"s\xff\"}}",
      R"([])",
      "",
  };
  // Many shards, named in turn and again: the reader's table of shard names grows.
  std::string many = R"({"weight_map": {)";
  // Shards are i * 7 % 40. As 7 and 40 share no factor, the first 40 names reach all 40 shards,
  // and the remaining 80 name them again.
  for (int i = 0; i < 120; ++i) {
    many += (i == 0 ? "\"t" : ", \"t") + std::to_string(i) + "\": \"shard-" + std::to_string(i * 7 % 40) + "\"";
  }
  texts.push_back(many + "}}");
  // A bad shard name after all of those must still be refused identically by both readers.
  texts.push_back(many + R"(, "late": "../escape"}})");
  for (const std::string& text : texts) {
    // Both reads get the owner of the text along with its view. The default choice is compared
    // with exact_only through describe, so refusals must match word for word too.
    auto owner = std::make_shared<const std::string>(text);
    EXPECT_EQ(describe(read_index_text(owner, *owner)), describe(read_index_text(owner, *owner, ReaderChoice::exact_only)))
        << text;
  }
  // Through the public entry point, s1 is seen first and numbered 0, so c, also in s1, reuses 0.
  EXPECT_EQ(describe(read_safetensors_index(bytes_of(texts[0]))), "total 12 a=0:s1 b=1:s2 c=0:s1 [s1] [s2]");
}

TEST(SafetensorsIndexFile, RefusesWhatCannotNameAShard) {
  // A shard name that cannot name a file in the directory is refused: empty, "..", or one holding
  // a NUL byte. So are a missing weight map, a non-string shard, a duplicate name, negative or
  // fractional totals, and trailing text.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"{}", "Error(\"missing field `weight_map`\", line: 1, column: 2)"},
      {"{\"weight_map\": {\"a\": 1}}", "Error(\"invalid type: integer `1`, expected a string\", line: 1, column: 23)"},
      {"{\"weight_map\": {\"a\": \"x\", \"a\": \"y\"}}", "Error(\"duplicate field `a`\", line: 1, column: 30)"},
      {"{\"weight_map\": {\"a\": \"\"}}",
       "Error(\"invalid value: string \\\"\\\", expected a file name in the model directory\", line: 1, column: 23)"},
      {"{\"weight_map\": {\"a\": \"..\"}}",
       "Error(\"invalid value: string \\\"..\\\", expected a file name in the model directory\", line: 1, column: 25)"},
      {"{\"weight_map\": {\"a\": \"x\\u0000y\"}}",
       "Error(\"invalid value: string \\\"x\\\\0y\\\", expected a file name in the model directory\", line: 1, "
       "column: 31)"},
      {"{\"metadata\": {\"total_size\": -1}, \"weight_map\": {}}",
       "Error(\"invalid value: integer `-1`, expected u64\", line: 1, column: 31)"},
      {"{\"metadata\": {\"total_size\": 0.5}, \"weight_map\": {}}",
       "Error(\"invalid type: floating point `0.5`, expected u64\", line: 1, column: 32)"},
      {"{\"weight_map\": {}} {", "Error(\"trailing characters\", line: 1, column: 20)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(index_error(text), expected) << text;
}

}  // namespace
}  // namespace tolva
