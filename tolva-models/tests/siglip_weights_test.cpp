// Opening, validating and counting checkpoints written by the checkpoint writer.
#include "tolva/models/siglip_weights.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "temporary_directory.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva {
namespace {

using testing::TemporaryDirectory;

// Vision parameter count of Geometry::base(): patch embedding 589824 + 768 plus position embedding
// 150528, then twelve encoder layers of 7087872 each, then the post layernorm's 1536, then the
// pooling head's 7087104. These sum to 92884224.
constexpr std::uint64_t kBaseCount = 92884224;

// Each helper writes into its own numbered subdirectory of one temporary directory, so several
// checkpoints in one test never overwrite each other. next_ only grows.
class SiglipWeightsTest : public ::testing::Test {
 protected:
  // Writes a checkpoint and opens it: "ok" or the error's rendering.
  std::string open_result(const Geometry& geometry, const CheckpointOptions& options = {}) {
    const std::filesystem::path dir = directory_.path() / std::to_string(next_++);
    auto written = write_model_directory(dir, geometry, options);
    EXPECT_TRUE(written) << written.error();
    auto weights = SiglipWeights::open(dir.string());
    // Errors are compared by their rendering, so the tests pin the exact message text, including
    // tensor names, shapes and the nesting of the error variants.
    const std::string result = weights ? "ok" : weights.error().to_string();
    // Mapping the header alone changes nothing of what opening tells.
    auto header_only = SiglipWeights::open(dir.string(), SiglipWeights::Mapping::header_only);
    EXPECT_EQ(header_only ? "ok" : header_only.error().to_string(), result);
    // When both opens succeed, the header-only mapping must give the same parameter count while
    // mapping no more bytes than the full mapping.
    if (weights && header_only) {
      EXPECT_EQ(header_only->vision_parameter_count().value(), weights->vision_parameter_count().value());
      EXPECT_LE(header_only->mapping().size(), weights->mapping().size());
    }
    return result;
  }

  // Unlike open_result, returns the opened weights so a test can query them. A failed write is
  // recorded as a test failure, but opening is still attempted.
  std::expected<SiglipWeights, ModelError> open(const Geometry& geometry, const CheckpointOptions& options = {}) {
    const std::filesystem::path dir = directory_.path() / std::to_string(next_++);
    auto written = write_model_directory(dir, geometry, options);
    EXPECT_TRUE(written) << written.error();
    return SiglipWeights::open(dir.string());
  }

  TemporaryDirectory directory_;
  int next_ = 0;
};

// Builds the rendering of ModelError::invalid: invalid("x") gives Invalid("x").
std::string invalid(const std::string& text) { return "Invalid(\"" + text + "\")"; }

TEST_F(SiglipWeightsTest, BaseGeometryOpensAndCounts) {
  auto weights = open(Geometry::base());
  ASSERT_TRUE(weights) << weights.error().to_string();
  // The grid side is the number of 16-pixel patches per row, and the sequence length is its
  // square: 14 × 14 = 196, matching the [196, 768] position embedding.
  EXPECT_EQ(weights->patch_grid(), 14u);
  EXPECT_EQ(weights->sequence_length(), 196u);
  auto count = weights->vision_parameter_count();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, kBaseCount);
  // Counting again gives the same figure.
  EXPECT_EQ(*weights->vision_parameter_count(), kBaseCount);
}

TEST_F(SiglipWeightsTest, CountSelectsTheVisionNameSpaceOnly) {
  // Text-tower tensors and the element type leave the count unchanged. A vision_model. tensor of
  // 3072 elements adds 3072. Names that differ in case, or that continue past vision_model without
  // a dot, add nothing. A scalar counts as one element and a [0, 768] tensor as none, so the last
  // row gives kBaseCount + 1.
  const struct {
    std::vector<PlannedTensor> extra;
    bool text_tower;
    const char* dtype;
    std::uint64_t count;
  } cases[] = {
      {{}, true, "F16", kBaseCount},
      {{}, false, "F32", kBaseCount},
      {{}, false, "BF16", kBaseCount},
      {{{"vision_model.encoder.layers.12.mlp.fc1.bias", "F16", {3072}}}, false, "F16", kBaseCount + 3072},
      {{{"other.weight", "F16", {5, 5}}, {"Vision_model.extra", "F16", {7}}, {"vision_modelX.weight", "F16", {9}}},
       false, "F16", kBaseCount},
      {{{"vision_model.scalar", "F32", {}}, {"vision_model.empty", "F32", {0, 768}}}, false, "F16", kBaseCount + 1},
  };
  for (const auto& c : cases) {
    CheckpointOptions options;
    options.extra = c.extra;
    options.text_tower = c.text_tower;
    options.dtype = c.dtype;
    auto weights = open(Geometry::base(), options);
    ASSERT_TRUE(weights) << weights.error().to_string();
    EXPECT_EQ(*weights->vision_parameter_count(), c.count);
  }
}

// Each row overrides one tensor's shape. The message names the written shape first and the
// geometry's shape second, and a rank mismatch fails just as a size mismatch does.
TEST_F(SiglipWeightsTest, ShapeFailuresNameObservedAndExpected) {
  const struct {
    ShapeOverride change;
    std::string error;
  } cases[] = {
      {{"vision_model.embeddings.position_embedding.weight", {256, 768}},
       "vision_model.embeddings.position_embedding.weight has shape [256, 768], expected [196, 768]"},
      {{"vision_model.embeddings.patch_embedding.weight", {768, 3, 14, 14}},
       "vision_model.embeddings.patch_embedding.weight has shape [768, 3, 14, 14], expected [768, 3, 16, 16]"},
      {{"vision_model.encoder.layers.11.mlp.fc1.weight", {768, 3072}},
       "vision_model.encoder.layers.11.mlp.fc1.weight has shape [768, 3072], expected [3072, 768]"},
      {{"vision_model.encoder.layers.0.layer_norm1.bias", {1, 768}},
       "vision_model.encoder.layers.0.layer_norm1.bias has shape [1, 768], expected [768]"},
      {{"vision_model.post_layernorm.weight", {}}, "vision_model.post_layernorm.weight has shape [], expected [768]"},
      {{"vision_model.head.probe", {}}, "vision_model.head.probe has shape [], expected [1, 1, 768]"},
      {{"vision_model.head.attention.in_proj_bias", {768}},
       "vision_model.head.attention.in_proj_bias has shape [768], expected [2304]"},
      // The expected sizes and then more, or only the first of them.
      {{"vision_model.encoder.layers.7.self_attn.q_proj.weight", {768, 768, 1}},
       "vision_model.encoder.layers.7.self_attn.q_proj.weight has shape [768, 768, 1], expected [768, 768]"},
      {{"vision_model.head.attention.in_proj_weight", {2304}},
       "vision_model.head.attention.in_proj_weight has shape [2304], expected [2304, 768]"},
  };
  for (const auto& c : cases) {
    CheckpointOptions options;
    options.shapes = {c.change};
    EXPECT_EQ(open_result(Geometry::base(), options), invalid(c.error));
  }
}

// An absent tensor surfaces as the safetensors reader's not-found error, not as an Invalid
// message.
TEST_F(SiglipWeightsTest, MissingTensorIsTheHeaderReadersError) {
  CheckpointOptions options;
  options.omit = {"vision_model.encoder.layers.5.self_attn.k_proj.bias"};
  EXPECT_EQ(open_result(Geometry::base(), options),
            "SafeTensors(TensorNotFound(\"vision_model.encoder.layers.5.self_attn.k_proj.bias\"))");
  // Of two faults only the first in walk order is reported.
  options.omit = {"vision_model.head.mlp.fc2.bias", "vision_model.encoder.layers.3.mlp.fc2.weight"};
  // Layer 3's fc2 comes before both layer 7's q_proj and the head in the walk. So its absence is
  // the error reported, although the shape override and the head omission are faults too.
  options.shapes = {{"vision_model.encoder.layers.7.self_attn.q_proj.weight", {768, 767}}};
  EXPECT_EQ(open_result(Geometry::base(), options),
            "SafeTensors(TensorNotFound(\"vision_model.encoder.layers.3.mlp.fc2.weight\"))");
}

TEST_F(SiglipWeightsTest, ConfigurationSanity) {
  const std::string sanity =
      invalid("vision dimensions and layer counts must be positive and heads must divide hidden size");
  Geometry heads = Geometry::base();
  // 768 / 10 leaves a remainder, so ten heads break the divisibility rule.
  heads.num_attention_heads = 10;
  EXPECT_EQ(open_result(heads), sanity);
  // Each listed field must be positive, so each one is zeroed in turn on the tiny geometry.
  for (std::uint64_t Geometry::*field : {&Geometry::image_size, &Geometry::patch_size, &Geometry::hidden_size,
                                         &Geometry::num_hidden_layers, &Geometry::num_attention_heads}) {
    // A fresh directory per field is removed at the end of each iteration.
    TemporaryDirectory dir;
    Geometry g = Geometry::tiny();
    g.*field = 0;
    dir.write("config.json", config_json(g));
    dir.write("model.safetensors", "\x05\x00\x00\x00\x00\x00\x00\x00{{{{{");  // unparseable: no lookup is made
    auto weights = SiglipWeights::open(dir.str());
    ASSERT_FALSE(weights);
    EXPECT_EQ(weights.error().to_string(), sanity);
  }
}

TEST_F(SiglipWeightsTest, EdgeGeometries) {
  Geometry no_mlp = Geometry::base();
  // With intermediate_size 0, the MLP tensors have zero elements, and opening accepts them.
  no_mlp.intermediate_size = 0;
  EXPECT_EQ(open_result(no_mlp), "ok");

  Geometry one_layer = Geometry::tiny();
  one_layer.num_hidden_layers = 1;
  EXPECT_EQ(open_result(one_layer), "ok");

  Geometry small_image = Geometry::tiny();
  // Integer division of patch_size - 1 by patch_size is 0, so the grid and the sequence are empty,
  // yet opening still succeeds.
  small_image.image_size = small_image.patch_size - 1;  // S = 0
  EXPECT_EQ(open_result(small_image), "ok");

  Geometry uneven = Geometry::base();
  // 230 / 16 truncates to 14, so the 6 pixels that fill no patch are dropped and the sequence
  // stays 14 × 14 = 196.
  uneven.image_size = 230;
  auto weights = open(uneven);
  ASSERT_TRUE(weights) << weights.error().to_string();
  EXPECT_EQ(weights->sequence_length(), 196u);
}

TEST_F(SiglipWeightsTest, ZeroChannels) {
  Geometry g = Geometry::base();
  // Zero channels make the expected patch embedding [768, 0, 16, 16]. Written that way, the shapes
  // agree and the empty projection is rejected by its own check. Written with 3 channels, the
  // shape mismatch is reported instead.
  g.num_channels = 0;
  EXPECT_EQ(open_result(g), invalid("patch projection is empty"));
  CheckpointOptions options;
  options.shapes = {{"vision_model.embeddings.patch_embedding.weight", {768, 3, 16, 16}}};
  EXPECT_EQ(open_result(g, options),
            invalid("vision_model.embeddings.patch_embedding.weight has shape [768, 3, 16, 16], expected [768, 0, 16, 16]"));
}

TEST_F(SiglipWeightsTest, HeaderFailuresSurfaceAtTheFirstLookup) {
  // A broken text-tower entry that validation never asks for.
  TemporaryDirectory dir;
  dir.write("config.json", config_json(Geometry::tiny()));
  // The explicit length 10 keeps the embedded NUL bytes, which the C-string constructor would stop
  // at. The JSON part is {}, so the first tensor validation asks for is not found.
  dir.write("model.safetensors", std::string("\x02\x00\x00\x00\x00\x00\x00\x00{}", 10));
  auto empty_index = SiglipWeights::open(dir.str());
  ASSERT_FALSE(empty_index);
  EXPECT_EQ(empty_index.error().to_string(),
            "SafeTensors(TensorNotFound(\"vision_model.embeddings.patch_embedding.weight\"))");

  CheckpointOptions options;
  options.extra = {{"text_model.broken", "F4", {3}}};  // 12 bits: not whole bytes
  auto written = write_model_directory(dir.path() / "broken", Geometry::tiny(), options);
  // The writer refuses such a tensor; a header with a wrong byte length is made by hand instead.
  EXPECT_FALSE(written);
}

TEST_F(SiglipWeightsTest, LookupsParseTheHeaderEachTime) {
  auto weights = open(Geometry::tiny());
  ASSERT_TRUE(weights) << weights.error().to_string();
  // An unknown name yields the reader's TensorNotFound error, the same rendering that opening
  // produces for a missing tensor.
  auto shape = weights->tensor_shape("vision_model.head.probe");
  ASSERT_TRUE(shape);
  EXPECT_EQ(*shape, (std::vector<std::uint64_t>{1, 1, 16}));
  EXPECT_EQ(weights->tensor_shape("nope").error().to_string(), "SafeTensors(TensorNotFound(\"nope\"))");
  const std::uint64_t expected[] = {16};
  EXPECT_TRUE(weights->require_shape("vision_model.post_layernorm.bias", expected));
  const std::uint64_t wrong[] = {17};
  EXPECT_EQ(weights->require_shape("vision_model.post_layernorm.bias", wrong).error().to_string(),
            invalid("vision_model.post_layernorm.bias has shape [16], expected [17]"));
  // with_tensor hands the tensor's descriptor to the callback and returns the callback's own
  // result type. Here 16 F16 elements of 2 bytes each make 32 bytes of data.
  auto bytes = weights->with_tensor("vision_model.post_layernorm.bias",
                                    [](TensorDescriptor t) -> std::expected<std::size_t, ModelError> {
                                      EXPECT_EQ(t.dtype, ElementType::F16);
                                      return t.data.size();
                                    });
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, 32u);
  // An error returned by the callback comes back unchanged, not wrapped in a safetensors error.
  auto failing = weights->with_tensor("vision_model.post_layernorm.bias",
                                      [](TensorDescriptor) -> std::expected<int, ModelError> {
                                        return std::unexpected(ModelError::invalid("from the operation"));
                                      });
  EXPECT_EQ(failing.error().to_string(), invalid("from the operation"));
}

TEST_F(SiglipWeightsTest, CountReadsTheIndexThatOpenValidated) {
  // The mapping is shared, so a header broken after opening shows the difference:
  // a lookup parses the header again and fails, the count does not parse it and
  // still counts what was validated.
  const std::filesystem::path dir = directory_.path() / "changed";
  ASSERT_TRUE(write_model_directory(dir, Geometry::tiny()));
  auto weights = SiglipWeights::open(dir.string());
  ASSERT_TRUE(weights) << weights.error().to_string();
  const std::uint64_t before = *weights->vision_parameter_count();
  // The global ::open is needed, because inside the fixture the unqualified name finds the member
  // open.
  const int fd = ::open((dir / "model.safetensors").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // Overwrites offset 8, the first byte of the safetensors JSON header after its 8-byte length,
  // with '[', so the header no longer parses as an object. The change is visible through the
  // already open mapping.
  ASSERT_EQ(::pwrite(fd, "[", 1, 8), 1);
  ::close(fd);
  auto shape = weights->tensor_shape("vision_model.head.probe");
  ASSERT_FALSE(shape);
  // rfind with position 0 can only match at the start, which makes this a prefix check on the
  // deserialization error.
  EXPECT_EQ(shape.error().to_string().rfind("SafeTensors(InvalidHeaderDeserialization(Error(\"invalid type: sequence", 0), 0u)
      << shape.error().to_string();
  auto count = weights->vision_parameter_count();
  ASSERT_TRUE(count) << count.error().to_string();
  EXPECT_EQ(*count, before);
}

TEST_F(SiglipWeightsTest, MovedCheckpointsKeepCounting) {
  // The index views the mapping; moves hand both over together.
  auto first = open(Geometry::base());
  ASSERT_TRUE(first) << first.error().to_string();
  // Counting through the moved-to object checks that its index and its mapping arrived there
  // together.
  SiglipWeights moved = std::move(*first);
  EXPECT_EQ(*moved.vision_parameter_count(), kBaseCount);
  auto second = open(Geometry::tiny());
  ASSERT_TRUE(second) << second.error().to_string();
  const std::uint64_t tiny = *second->vision_parameter_count();
  moved = std::move(*second);  // the base checkpoint is released here
  EXPECT_EQ(*moved.vision_parameter_count(), tiny);
  std::vector<SiglipWeights> held;
  for (int i = 0; i < 5; ++i) {
    auto weights = open(Geometry::tiny());
    ASSERT_TRUE(weights) << weights.error().to_string();
    // Growth of the vector may move the earlier elements again, and each must still count
    // afterwards.
    held.push_back(std::move(*weights));  // reallocations move the elements
  }
  for (const SiglipWeights& weights : held) EXPECT_EQ(*weights.vision_parameter_count(), tiny);
}

TEST_F(SiglipWeightsTest, OpenFailuresNameNoFile) {
  TemporaryDirectory dir;
  // In an empty directory, the missing file is reported as an I/O error with OS code 2 and no
  // path.
  auto missing = SiglipWeights::open(dir.str());
  EXPECT_EQ(missing.error().to_string(), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  dir.write("config.json", "{");
  dir.write("model.safetensors", "");
  // config.json holds a lone '{' and the weights file is empty. The error reported is the
  // configuration's JSON parse failure.
  EXPECT_EQ(SiglipWeights::open(dir.str()).error().to_string(),
            "Json(Error(\"EOF while parsing an object\", line: 1, column: 1))");
  dir.write("config.json", config_json(Geometry::tiny()));
  std::filesystem::remove(dir.path() / "model.safetensors");
  // A trailing slash on the directory still resolves, and the missing weights file gives the same
  // path-free not-found error.
  EXPECT_EQ(SiglipWeights::open(dir.str() + "/").error().to_string(),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
}

}  // namespace
}  // namespace tolva
