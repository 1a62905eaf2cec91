/*
 * These tests check two things: how `checkpoint_tensors` turns a `Geometry` and
 * `CheckpointOptions` into an ordered tensor plan, and how `write_model_directory` and
 * `plan_checkpoint` put that plan on disk. Expected plans are built by hand-editing the
 * inventories from `siglip_vision_tensors` and `siglip_text_tensors`. Written files are read back
 * and compared byte for byte with `safetensors_layout`, whose header follows an 8-byte length
 * prefix. Refused options are checked by their exact error text and by no directory being left
 * behind. Sparse output is checked through `stat`'s `st_blocks`.
 */
#include "tolva/tools/checkpoint_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "temp_dir.hpp"
#include "tolva/tools/siglip_inventory.hpp"

namespace tolva {
namespace {

using Shape = std::vector<std::uint64_t>;
using test::read_file;
using test::TempDir;

// Keeps the plan's order and any repeated names, so callers can count how often a name occurs.
std::vector<std::string> names_of(const std::vector<PlannedTensor>& tensors) {
  std::vector<std::string> names;
  for (const auto& tensor : tensors) names.push_back(tensor.name);
  return names;
}

// With no options the plan is the vision inventory alone, with the default element type F16.
TEST(CheckpointTensors, DefaultIsTheVisionInventoryInHalfPrecision) {
  const auto tensors = checkpoint_tensors(Geometry::base());
  ASSERT_TRUE(tensors.has_value()) << tensors.error();
  EXPECT_EQ(*tensors, siglip_vision_tensors(Geometry::base(), "F16"));
}

// The text tensors are appended after every vision tensor, so the expected plan is the two
// inventories concatenated.
TEST(CheckpointTensors, TextTowerFollowsTheVisionTower) {
  const TextGeometry text{100, 8};
  const auto tensors =
      checkpoint_tensors(Geometry::tiny(), {.dtype = "F32", .text_tower = true, .text = text});
  ASSERT_TRUE(tensors.has_value()) << tensors.error();
  auto expected = siglip_vision_tensors(Geometry::tiny(), "F32");
  for (auto& tensor : siglip_text_tensors(Geometry::tiny(), "F32", text)) expected.push_back(tensor);
  EXPECT_EQ(*tensors, expected);
}

// The expected plan is rebuilt from the inventory. The omitted bias is skipped, reshaped tensors
// keep their place but take the new shape, and an empty shape yields a scalar. The extras then
// come last in the given order, even the one named like an encoder layer.
TEST(CheckpointTensors, OmitReshapeAndExtra) {
  const auto inventory = siglip_vision_tensors(Geometry::base(), "F16");
  const std::string k_bias = "vision_model.encoder.layers.5.self_attn.k_proj.bias";
  const std::string position = "vision_model.embeddings.position_embedding.weight";
  const std::string post_norm = "vision_model.post_layernorm.weight";
  CheckpointOptions options;
  options.omit = {k_bias};
  options.shapes = {{position, {256, 768}}, {post_norm, {}}};
  options.extra = {{"vision_model.encoder.layers.12.mlp.fc1.bias", "F16", {3072}},
                   {"other.weight", "I8", {}}};
  const auto tensors = checkpoint_tensors(Geometry::base(), options);
  ASSERT_TRUE(tensors.has_value()) << tensors.error();

  std::vector<PlannedTensor> expected;
  for (const auto& tensor : inventory) {
    if (tensor.name == k_bias) continue;
    expected.push_back(tensor);
    if (tensor.name == position) expected.back().shape = {256, 768};
    if (tensor.name == post_norm) expected.back().shape = {};
  }
  expected.insert(expected.end(), options.extra.begin(), options.extra.end());
  EXPECT_EQ(*tensors, expected);
}

// Omitting a generated name and adding it back as an extra moves it to the end with the extra's
// dtype and shape. Counting the name checks it is not left in its first place too.
TEST(CheckpointTensors, OmitAndExtraReplaceATensorAtTheEnd) {
  const std::string probe = "vision_model.head.probe";
  const auto tensors = checkpoint_tensors(
      Geometry::tiny(), {.omit = {probe}, .extra = {{probe, "F64", {1, 16}}}});
  ASSERT_TRUE(tensors.has_value()) << tensors.error();
  const auto names = names_of(*tensors);
  EXPECT_EQ(std::count(names.begin(), names.end(), probe), 1);
  EXPECT_EQ(tensors->back(), (PlannedTensor{probe, "F64", {1, 16}}));
}

// Every case must fail with exactly its message. The omitted-twice case shows the second omit
// finds nothing, because the first already removed the name. The reshape cases show reshapes apply
// only to generated tensors still present after omits, never to extras. `logit_scale` exists only
// with the text tower.
TEST(CheckpointTensors, RefusesWhatCannotBeMeant) {
  struct Case {
    const char* what;
    CheckpointOptions options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown element type", {.dtype = "f16"}, R"(unknown element type "f16")"},
      {"misspelt omit",
       {.omit = {"vision_model.head.prob"}},
       R"(no generated tensor "vision_model.head.prob" to omit)"},
      {"omitted twice",
       {.omit = {"vision_model.head.probe", "vision_model.head.probe"}},
       R"(no generated tensor "vision_model.head.probe" to omit)"},
      {"text tensor without the text tower",
       {.omit = {"logit_scale"}},
       R"(no generated tensor "logit_scale" to omit)"},
      {"reshape of an omitted tensor",
       {.omit = {"vision_model.head.probe"}, .shapes = {{"vision_model.head.probe", {1}}}},
       R"(no generated tensor "vision_model.head.probe" to reshape)"},
      {"reshape of an extra tensor",
       {.shapes = {{"x", {1}}}, .extra = {{"x", "U8", {2}}}},
       R"(no generated tensor "x" to reshape)"},
  };
  for (const Case& c : cases) {
    const auto tensors = checkpoint_tensors(Geometry::tiny(), c.options);
    ASSERT_FALSE(tensors.has_value()) << c.what;
    EXPECT_EQ(tensors.error(), c.error) << c.what;
  }

  // Without all vision keys, config.json leaves out `num_channels`, so a reader would assume the
  // default. A 4-channel geometry is then refused, yet it is accepted when every key is written.
  Geometry four_channels = Geometry::tiny();
  four_channels.num_channels = 4;
  const auto six_keys = checkpoint_tensors(four_channels, {.all_vision_keys = false});
  ASSERT_FALSE(six_keys.has_value());
  EXPECT_EQ(six_keys.error(), "a config.json without vision_config.num_channels means 3, not 4");
  EXPECT_TRUE(checkpoint_tensors(four_channels).has_value());
}

// The target lies two missing directories deep, so the writer must create parents as well.
TEST(WriteModelDirectory, WritesBothFilesIntoNewDirectories) {
  TempDir root;
  const auto dir = root / "a/b/siglip";
  const CheckpointOptions options{.dtype = "F32",
                                  .text_tower = true,
                                  .text = {64, 64},
                                  .omit = {"vision_model.head.mlp.fc2.bias"},
                                  .all_vision_keys = false,
                                  .metadata = false};
  const auto written = write_model_directory(dir, Geometry::tiny(), options);
  ASSERT_TRUE(written.has_value()) << written.error();

  EXPECT_EQ(read_file(dir / "config.json"),
            config_json(Geometry::tiny(), {.all_vision_keys = false, .text = {64, 64}}));
  const auto tensors = checkpoint_tensors(Geometry::tiny(), options).value();
  const auto layout = safetensors_layout(tensors, {.metadata = false}).value();
  const std::string file = read_file(dir / "model.safetensors");
  ASSERT_EQ(file.size(), layout.file_size());
  // The stored header starts right after the 8-byte length prefix and matches the planned header
  // exactly.
  EXPECT_EQ(file.substr(8, layout.header.size()), layout.header);
  EXPECT_EQ(layout.header.find("vision_model.head.mlp.fc2.bias"), std::string::npos);
  // `logit_bias` comes from the text tower. Finding it shows the tower's tensors reached the file.
  EXPECT_NE(layout.header.find("\"logit_bias\""), std::string::npos);

  // A second run into the existing directory replaces both files.
  ASSERT_TRUE(write_model_directory(dir, Geometry::base()).has_value());
  // The rewrite uses default options on the base geometry, so both files must reflect the new
  // call, not the earlier one.
  EXPECT_EQ(read_file(dir / "config.json"), config_json(Geometry::base()));
  // Zero-initialised so no field holds garbage if `stat` fails.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "model.safetensors").c_str(), &st), 0);
  const std::string base_header =
      safetensors_header(siglip_vision_tensors(Geometry::base(), "F16")).value();
  // The size is the 8-byte prefix plus the header plus the data region. Few allocated blocks show
  // the default hole fill leaves the data region sparse instead of writing zeros.
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 8 + base_header.size() + 92884224ull * 2);
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);
}

// Both refusals come before anything touches the disk, as the final check on `dir` shows. Shape
// [3] of F4 is 3 × 4 = 12 bits, which is not a whole number of bytes. An extra reusing a generated
// name is a clash.
TEST(WriteModelDirectory, NothingIsWrittenForRefusedOptions) {
  TempDir root;
  const auto dir = root / "model";
  const auto bad_extra = write_model_directory(dir, Geometry::tiny(),
                                               {.extra = {{"odd", "F4", {3}}}});
  ASSERT_FALSE(bad_extra.has_value());
  EXPECT_EQ(bad_extra.error(), R"(tensor "odd": shape [3] of F4 is 12 bits, not a whole number of bytes)");
  const auto clash = write_model_directory(
      dir, Geometry::tiny(), {.extra = {{"vision_model.head.probe", "F16", {1, 1, 16}}}});
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error(), R"(tensor "vision_model.head.probe": the name occurs twice)");
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// `root/plain` is made a regular file by writing an empty tensor list. Creating a directory at
// that path fails with the path in the message, and so does creating one below it.
TEST(WriteModelDirectory, DirectoryThatIsAFile) {
  TempDir root;
  const auto file = root / "plain";
  ASSERT_TRUE(write_safetensors(file, std::vector<PlannedTensor>{}));
  const auto written = write_model_directory(file, Geometry::tiny());
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("cannot create directory " + file.string() + ": "))
      << written.error();
  const auto below = write_model_directory(file / "sub", Geometry::tiny());
  ASSERT_FALSE(below.has_value());
  EXPECT_TRUE(below.error().starts_with("cannot create directory ")) << below.error();
}

// This combines the siglip2 layout without a head, `position_ids` buffers and per-tensor dtypes.
// An exact name overrides even a buffer's type. The `text_model.*` prefix retypes the text tensors
// but not the text buffer, and the `logit_` tensors fall outside that prefix, so they keep the
// base F32.
TEST(CheckpointTensors, LayoutsHeadsBuffersAndElementTypes) {
  Geometry g = Geometry::tiny();
  g.use_head = false;
  g.num_patches = 9;
  const CheckpointOptions options{.dtype = "F32",
                                  .text_tower = true,
                                  .text = {.vocab_size = 10, .max_position_embeddings = 5},
                                  .layout = ConfigLayout::siglip2,
                                  .position_ids = true,
                                  .dtypes = {{"text_model.*", "BF16"},
                                             {"vision_model.post_layernorm.bias", "I32"},
                                             {"vision_model.embeddings.position_ids", "F32"}}};
  const auto tensors = checkpoint_tensors(g, options);
  ASSERT_TRUE(tensors.has_value()) << tensors.error();
  auto expected = vision_tensors(g, ConfigLayout::siglip2, "F32", true);
  // With `use_head` false, `vision_model.post_layernorm.bias` is the last vision tensor, so its
  // exact-name dtype lands on `back()`.
  expected.back().dtype = "I32";
  expected[3].dtype = "F32";  // the buffer named exactly
  for (auto& tensor : siglip_text_tensors(g, "BF16", options.text, true)) {
    if (tensor.name.starts_with("logit_")) tensor.dtype = "F32";
    expected.push_back(tensor);  // a prefix leaves the text buffer I64
  }
  EXPECT_EQ(*tensors, expected);

  // Without the text tower the `text_model.*` pattern matches nothing, which is refused. The other
  // cases check an unknown element type in a pattern, and dropping `patch_size` when tiny's value
  // differs from the default a reader would assume.
  const auto unknown = checkpoint_tensors(g, {.dtypes = {{"text_model.*", "F16"}}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), R"(no generated tensor "text_model.*" to give another element type)");
  const auto bad_type = checkpoint_tensors(g, {.dtypes = {{"vision_model.*", "float"}}});
  ASSERT_FALSE(bad_type.has_value());
  EXPECT_EQ(bad_type.error(), R"(unknown element type "float" for "vision_model.*")");
  const auto key = checkpoint_tensors(g, {.omit_keys = {"vision_config.patch_size"}});
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error(), "a config.json without vision_config.patch_size means 16, not 8");
}

// The tensors a safetensors file's header lists, by reading the file back.
std::string header_of(const std::filesystem::path& path) {
  const std::string file = read_file(path);
  // A file too short to hold the length prefix yields an empty header.
  if (file.size() < 8) return {};
  std::uint64_t length = 0;
  // Reads the prefix as a little-endian 64-bit length, folding from byte 7 down so that byte 0
  // ends lowest. Bytes 20 00 … 00 give a length of 32.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(file[i]);
  return file.substr(8, length);
}

// Random fill with a fixed seed makes the data non-zero, so comparing shard bytes with the single
// file checks real content and not just zeros. Three shards plus the single file make four planned
// files.
TEST(WriteModelDirectory, ShardsWithTheirIndex) {
  TempDir root;
  const CheckpointOptions options{.dtype = "F32",
                                  .text_tower = true,
                                  .text = {.vocab_size = 64},
                                  .fill = DataFill::random,
                                  .random_seed = 5,
                                  .shards = {.count = 3, .single_file_too = true}};
  ASSERT_TRUE(write_model_directory(root.path(), Geometry::tiny(), options).has_value());
  const auto plan = plan_checkpoint(Geometry::tiny(), options).value();
  ASSERT_EQ(plan.weights.files.size(), 4u);
  EXPECT_EQ(read_file(root / "config.json"), plan.config);
  EXPECT_EQ(read_file(root / "model.safetensors.index.json"), plan.weights.index.value());

  // The shards hold the tensors of the single file, in order, with the same values.
  const std::string single = read_file(root / "model.safetensors");
  // Data in the single file starts after the prefix and its header. The walk below consumes it
  // shard by shard.
  const std::uint64_t single_data = 8 + header_of(root / "model.safetensors").size();
  std::uint64_t offset = single_data;
  std::size_t tensor_count = 0;
  // The first three planned files are the shards, named by `shard_file_name` with their number and
  // the count.
  for (std::uint32_t shard = 1; shard <= 3; ++shard) {
    const auto& file = plan.weights.files[shard - 1];
    EXPECT_EQ(file.name, shard_file_name(shard, 3));
    const auto layout = safetensors_layout(file.tensors).value();
    EXPECT_EQ(header_of(root / file.name), layout.header);
    const std::string bytes = read_file(root / file.name);
    ASSERT_EQ(bytes.size(), layout.file_size());
    // `EXPECT_TRUE` on `==` keeps a mismatch from printing the large byte strings, printing only
    // the file name.
    EXPECT_TRUE(bytes.substr(8 + layout.header.size()) == single.substr(offset, layout.data_size))
        << file.name;
    offset += layout.data_size;
    tensor_count += file.tensors.size();
  }
  // Ending exactly at the single file's end proves the shards together cover all of its data, in
  // order and with no gap.
  EXPECT_EQ(offset, single.size());
  EXPECT_EQ(tensor_count, checkpoint_tensors(Geometry::tiny(), options).value().size());
}

// Dropping shard 1 removes its file, but the index still maps its tensors to it. No single file is
// written unless asked for. The stray file holds no tensors, only metadata.
TEST(WriteModelDirectory, FaultySetsLeaveOutWhatTheyDrop) {
  TempDir root;
  const CheckpointOptions options{
      .shards = {.count = 2, .drop = {1}, .stray_files = {"stray.safetensors"}}};
  ASSERT_TRUE(write_model_directory(root.path(), Geometry::tiny(), options).has_value());
  EXPECT_FALSE(std::filesystem::exists(root / "model-00001-of-00002.safetensors"));
  EXPECT_TRUE(std::filesystem::exists(root / "model-00002-of-00002.safetensors"));
  EXPECT_FALSE(std::filesystem::exists(root / "model.safetensors"));
  EXPECT_EQ(header_of(root / "stray.safetensors"), R"({"__metadata__":{"format":"pt"}})");
  const std::string index = read_file(root / "model.safetensors.index.json");
  EXPECT_NE(index.find("\"vision_model.embeddings.patch_embedding.weight\": "
                       "\"model-00001-of-00002.safetensors\""),
            std::string::npos);
}

// Two tensors get planted bytes while every other tensor must read back as zeros. The large extra
// checks that planting values does not stop the rest from staying sparse.
TEST(WriteModelDirectory, PlantedValuesAndHolesElsewhere) {
  TempDir root;
  // The bytes of -0.0f are not all zero, so a planted value cannot be mistaken for the hole around
  // it.
  const std::vector<float> probe(16, -0.0f);
  std::string bias_bytes = bytes_of(std::span<const float>(probe));
  const CheckpointOptions options{
      .dtype = "F32",
      .extra = {{"big", "F32", {1 << 20}}},
      .values = {{"vision_model.head.probe", bias_bytes},
                 {"vision_model.post_layernorm.weight", repeated_bytes(std::string("\0\0\xc0\x7f", 4))}}};
  ASSERT_TRUE(write_model_directory(root.path(), Geometry::tiny(), options).has_value());
  const auto tensors = checkpoint_tensors(Geometry::tiny(), options).value();
  const auto layout = safetensors_layout(tensors).value();
  const std::string file = read_file(root / "model.safetensors");
  // Walks the data region using each tensor's byte length from the layout, in plan order.
  std::uint64_t offset = 8 + layout.header.size();
  for (std::size_t i = 0; i < tensors.size(); ++i) {
    const std::string data = file.substr(offset, layout.byte_lengths[i]);
    if (tensors[i].name == "vision_model.head.probe") {
      EXPECT_EQ(data, bias_bytes);
    } else if (tensors[i].name == "vision_model.post_layernorm.weight") {
      std::string nans;
      // The weight holds 64 bytes here, so the pattern repeats 16 times.
      for (int k = 0; k < 16; ++k) nans += std::string("\0\0\xc0\x7f", 4);
      EXPECT_EQ(data, nans);
    } else {
      EXPECT_EQ(data, std::string(data.size(), '\0')) << tensors[i].name;
    }
    offset += layout.byte_lengths[i];
  }
  // The 4 MiB tensor at the end stays a hole.
  struct stat st {};
  ASSERT_EQ(::stat((root / "model.safetensors").c_str(), &st), 0);
  // Under 1 MiB allocated, against 4 MiB for the last tensor alone, shows that tensor was never
  // written.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);
}

// Each case is refused before the directory is created. The probe holds 16 F16 elements, or 32
// bytes, so 31 bytes do not fit. `repeated_bytes` fits any length, so the last case fails only
// because the same name is given twice.
TEST(WriteModelDirectory, RefusesValuesThatDoNotFit) {
  TempDir root;
  struct Case {
    std::vector<TensorValues> values;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"vision_model.head.prob", std::string(2, '\0')}},
       R"(no tensor "vision_model.head.prob" to give values to)"},
      {{{"vision_model.head.probe", std::string(31, '\0')}},
       R"(tensor "vision_model.head.probe": 31 bytes of values given for 32 bytes of data)"},
      {{{"vision_model.head.probe", repeated_bytes("a")}, {"vision_model.head.probe", repeated_bytes("b")}},
       R"(values given twice for tensor "vision_model.head.probe")"},
  };
  for (const Case& c : cases) {
    const auto written = write_model_directory(root / "model", Geometry::tiny(), {.values = c.values});
    ASSERT_FALSE(written.has_value()) << c.error;
    EXPECT_EQ(written.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(root / "model"));
  }
}

TEST(WriteModelDirectory, ARepeatedNameHasTwoEntriesInOneHeader) {
  TempDir root;
  const std::string probe = "vision_model.head.probe";
  // Random fill keeps the two copies' data from being an empty hole.
  const CheckpointOptions options{.dtype = "F32", .fill = DataFill::random, .repeat = {probe}};
  ASSERT_TRUE(write_model_directory(root.path(), Geometry::tiny(), options).has_value());
  const std::string header = header_of(root / "model.safetensors");
  const std::string entry = "\"" + probe + "\":{\"dtype\":\"F32\",\"shape\":[1,1,16],\"data_offsets\":[";
  const auto first = header.find(entry);
  ASSERT_NE(first, std::string::npos) << header;
  // Searching from just past the first match finds a second, separate entry with the same dtype
  // and shape.
  const auto second = header.find(entry, first + 1);
  ASSERT_NE(second, std::string::npos) << header;
  const auto tensors = checkpoint_tensors(Geometry::tiny(), options).value();
  // The layout only accepts the duplicate name when told it may repeat, and then it produces the
  // header that was written.
  const auto layout = safetensors_layout(tensors, {.repeatable_names = {probe}}).value();
  EXPECT_EQ(header, layout.header);
  // The repeated copy is appended after every other tensor.
  EXPECT_EQ(tensors.back().name, probe);
  // The later entry's data closes the file.
  EXPECT_NE(header.find(entry + std::to_string(layout.data_size - 64) + "," +
                        std::to_string(layout.data_size) + "]}"),
            std::string::npos);

  struct Case {
    CheckpointOptions options;
    std::string error;
  };
  // A repeat must name an existing tensor and needs a single weight file. Repeating one name does
  // not let an extra duplicate a different name.
  const std::vector<Case> cases = {
      {{.repeat = {"vision_model.head.prob"}}, R"(no tensor "vision_model.head.prob" to repeat)"},
      {{.shards = {.count = 2}, .repeat = {probe}}, "a repeated tensor needs a single weight file"},
      // Only the named tensor may repeat.
      {{.extra = {{"vision_model.post_layernorm.bias", "F16", {16}}}, .repeat = {probe}},
       R"(tensor "vision_model.post_layernorm.bias": the name occurs twice)"},
  };
  for (const Case& c : cases) {
    const auto plan = plan_checkpoint(Geometry::tiny(), c.options);
    ASSERT_FALSE(plan.has_value()) << c.error;
    EXPECT_EQ(plan.error(), c.error);
  }
}

}  // namespace
}  // namespace tolva
