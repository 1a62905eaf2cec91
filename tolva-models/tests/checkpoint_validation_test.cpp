// The validation walk with a recording lookup: its exact order, where it
// stops, and the size products that end the run.
#include "tolva/models/checkpoint_validation.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tolva {
namespace {

// Every size and count is positive and the 12 heads divide 768 evenly, so this config passes the
// up-front checks. The other tests change one field of it. The 224 image cut into 16-pixel patches
// gives 14 by 14 = 196 positions, which is where the position_embedding row count of 196 comes
// from.
SiglipVisionConfig base() {
  SiglipVisionConfig c;
  c.hidden_size = 768;
  c.image_size = 224;
  c.intermediate_size = 3072;
  c.layer_norm_eps = default_layer_norm_epsilon();
  c.num_attention_heads = 12;
  c.num_channels = 3;
  c.num_hidden_layers = 12;
  c.patch_size = 16;
  return c;
}

// Joins the sizes with bare commas, so {768, 3, 16, 16} becomes "[768,3,16,16]" and an empty span
// becomes "[]". This format belongs to the recorder only; the library's own messages put ", "
// between sizes.
std::string shape_text(std::span<const std::uint64_t> shape) {
  std::string out;
  for (std::uint64_t size : shape) out += (out.empty() ? "" : ",") + std::to_string(size);
  return "[" + out + "]";
}

// Records every lookup as "name [shape]"; fails the one named `failing`.
struct Recorder {
  // Each entry is one call to the lookup, appended in call order, so index positions map to the
  // walk's order.
  std::vector<std::string> lookups;
  // Compared against the whole tensor name, not a prefix.
  std::string failing;

  // The returned callable captures this, so the Recorder must outlive the validate_vision_tower
  // call it is passed to. Each name is recorded before the failure test, so the failing lookup is
  // counted as well.
  RequireShape lookup() {
    return [this](std::string_view name, std::span<const std::uint64_t> expected) -> std::expected<void, ModelError> {
      lookups.push_back(std::string(name) + " " + shape_text(expected));
      // The error goes back to the walk unchanged; StopsAtTheFirstFailure checks that the same
      // "stop" text reaches the caller.
      if (name == failing) return std::unexpected(ModelError::invalid("stop"));
      return {};
    };
  }
};

// 208 lookups = 3 embedding tensors + 12 layers × 16 per layer + 13 after the encoder.
TEST(CheckpointValidationTest, WalksTheInventoryInOrder) {
  Recorder recorder;
  ASSERT_TRUE(validate_vision_tower(base(), recorder.lookup()));
  ASSERT_EQ(recorder.lookups.size(), 208u);
  // The first 19 lookups are the 3 embeddings plus all 16 of layer 0. Within a layer both norms
  // come first, then q, k, v and out, then the MLP.
  const std::vector<std::string> head(recorder.lookups.begin(), recorder.lookups.begin() + 19);
  EXPECT_EQ(head, (std::vector<std::string>{
                      "vision_model.embeddings.patch_embedding.weight [768,3,16,16]",
                      "vision_model.embeddings.patch_embedding.bias [768]",
                      "vision_model.embeddings.position_embedding.weight [196,768]",
                      "vision_model.encoder.layers.0.layer_norm1.weight [768]",
                      "vision_model.encoder.layers.0.layer_norm1.bias [768]",
                      "vision_model.encoder.layers.0.layer_norm2.weight [768]",
                      "vision_model.encoder.layers.0.layer_norm2.bias [768]",
                      "vision_model.encoder.layers.0.self_attn.q_proj.weight [768,768]",
                      "vision_model.encoder.layers.0.self_attn.q_proj.bias [768]",
                      "vision_model.encoder.layers.0.self_attn.k_proj.weight [768,768]",
                      "vision_model.encoder.layers.0.self_attn.k_proj.bias [768]",
                      "vision_model.encoder.layers.0.self_attn.v_proj.weight [768,768]",
                      "vision_model.encoder.layers.0.self_attn.v_proj.bias [768]",
                      "vision_model.encoder.layers.0.self_attn.out_proj.weight [768,768]",
                      "vision_model.encoder.layers.0.self_attn.out_proj.bias [768]",
                      "vision_model.encoder.layers.0.mlp.fc1.weight [3072,768]",
                      "vision_model.encoder.layers.0.mlp.fc1.bias [3072]",
                      "vision_model.encoder.layers.0.mlp.fc2.weight [768,3072]",
                      "vision_model.encoder.layers.0.mlp.fc2.bias [768]",
                  }));
  // 3 + 16 × 11 skips the embeddings and layers 0 to 10. Adding 13 - 1 lands on the 13th tensor of
  // layer 11, index 191, which is mlp.fc1.weight.
  EXPECT_EQ(recorder.lookups[3 + 16 * 11 + 13 - 1], "vision_model.encoder.layers.11.mlp.fc1.weight [3072,768]");
  // In the tail, in_proj has 2304 = 3 × 768 rows, covering query, key and value, and the probe is
  // a [1,1,768] tensor.
  const std::vector<std::string> tail(recorder.lookups.end() - 13, recorder.lookups.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "vision_model.post_layernorm.weight [768]",
                      "vision_model.post_layernorm.bias [768]",
                      "vision_model.head.probe [1,1,768]",
                      "vision_model.head.attention.in_proj_weight [2304,768]",
                      "vision_model.head.attention.in_proj_bias [2304]",
                      "vision_model.head.attention.out_proj.weight [768,768]",
                      "vision_model.head.attention.out_proj.bias [768]",
                      "vision_model.head.layernorm.weight [768]",
                      "vision_model.head.layernorm.bias [768]",
                      "vision_model.head.mlp.fc1.weight [3072,768]",
                      "vision_model.head.mlp.fc1.bias [3072]",
                      "vision_model.head.mlp.fc2.weight [768,3072]",
                      "vision_model.head.mlp.fc2.bias [768]",
                  }));
}

TEST(CheckpointValidationTest, StopsAtTheFirstFailure) {
  Recorder recorder;
  // This k_proj.bias is the 8th tensor of layer 5 (two norms at two tensors each, then q weight
  // and bias, then k weight and bias).
  recorder.failing = "vision_model.encoder.layers.5.self_attn.k_proj.bias";
  auto result = validate_vision_tower(base(), recorder.lookup());
  ASSERT_FALSE(result);
  // The lookup's own error comes back as is; the walk does not wrap it.
  EXPECT_EQ(result.error().to_string(), "Invalid(\"stop\")");
  // 3 embeddings + layers 0 to 4 at 16 each + 8 = 91, and the failing lookup is among them.
  EXPECT_EQ(recorder.lookups.size(), 3u + 16 * 5 + 8);  // nothing of layer 6 and above

  // One layer gives 3 + 16 + 13 = 32 lookups, so the tail does not depend on the layer count.
  SiglipVisionConfig one_layer = base();
  one_layer.num_hidden_layers = 1;
  Recorder short_walk;
  ASSERT_TRUE(validate_vision_tower(one_layer, short_walk.lookup()));
  EXPECT_EQ(short_walk.lookups.size(), 32u);
}

TEST(CheckpointValidationTest, SanityFailsBeforeAnyLookup) {
  // Member pointers let one loop zero each checked field in turn. Every case must give the same
  // message and make no lookup, which shows these checks run before the walk begins.
  for (auto field : {&SiglipVisionConfig::image_size, &SiglipVisionConfig::patch_size, &SiglipVisionConfig::hidden_size,
                     &SiglipVisionConfig::num_hidden_layers, &SiglipVisionConfig::num_attention_heads}) {
    SiglipVisionConfig c = base();
    c.*field = 0;
    Recorder recorder;
    auto result = validate_vision_tower(c, recorder.lookup());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "Invalid(\"vision dimensions and layer counts must be positive and heads must divide hidden size\")");
    EXPECT_TRUE(recorder.lookups.empty());
  }
  SiglipVisionConfig heads = base();
  // 768 % 10 = 8, so heads that do not divide the hidden size are rejected before any lookup, just
  // as a zero is.
  heads.num_attention_heads = 10;
  Recorder recorder;
  EXPECT_FALSE(validate_vision_tower(heads, recorder.lookup()));
  EXPECT_TRUE(recorder.lookups.empty());
}

// The up-front checks do not cover num_channels. All three embedding lookups happen first, the
// weight with a 0 in its shape, and only then is the empty projection rejected, before layer 0.
TEST(CheckpointValidationTest, EmptyPatchProjectionAfterTheEmbeddings) {
  SiglipVisionConfig c = base();
  c.num_channels = 0;
  Recorder recorder;
  auto result = validate_vision_tower(c, recorder.lookup());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Invalid(\"patch projection is empty\")");
  EXPECT_EQ(recorder.lookups, (std::vector<std::string>{
                                  "vision_model.embeddings.patch_embedding.weight [768,0,16,16]",
                                  "vision_model.embeddings.patch_embedding.bias [768]",
                                  "vision_model.embeddings.position_embedding.weight [196,768]",
                              }));
}

// Order counts: [3072,768] against [768,3072] fails. A rank mismatch fails even when the trailing
// size agrees. An empty observed shape prints as "[]".
TEST(CheckpointValidationTest, ShapeComparison) {
  const std::uint64_t a[] = {3072, 768};
  const std::uint64_t b[] = {768, 3072};
  const std::uint64_t rank2[] = {1, 768};
  const std::uint64_t rank1[] = {768};
  EXPECT_TRUE(compare_shape("x", a, a));
  EXPECT_EQ(compare_shape("x", a, b).error().to_string(), "Invalid(\"x has shape [3072, 768], expected [768, 3072]\")");
  EXPECT_EQ(compare_shape("x", rank2, rank1).error().to_string(), "Invalid(\"x has shape [1, 768], expected [768]\")");
  EXPECT_EQ(compare_shape("x", {}, rank1).error().to_string(), "Invalid(\"x has shape [], expected [768]\")");
}

// TensorShape reads the size list from the header text. These cases show that spaces, newlines and
// tabs are allowed around sizes, that the largest uint64 is read exactly, and that a match on a
// prefix alone still fails in either direction.
TEST(CheckpointValidationTest, HeaderShapeComparison) {
  // The observed sizes as the header text lists them, from just after the '['.
  struct Case {
    const char* text;
    std::vector<std::uint64_t> expected;
    const char* message;  // null when the shapes match
  };
  const Case cases[] = {
      {"3072, 768]", {3072, 768}, nullptr},
      {" 3072 ,\n\t768 ]", {3072, 768}, nullptr},
      {"]", {}, nullptr},
      {"1, 1, 768]", {1, 1, 768}, nullptr},
      {"3072, 768]", {768, 3072}, "x has shape [3072, 768], expected [768, 3072]"},
      {"768, 3072, 1]", {768, 3072}, "x has shape [768, 3072, 1], expected [768, 3072]"},  // matches in a prefix
      {"768]", {768, 3072}, "x has shape [768], expected [768, 3072]"},                    // a prefix of the expected
      {"]", {768}, "x has shape [], expected [768]"},
      {"768]", {}, "x has shape [768], expected []"},
      {"18446744073709551615, 1]", {18446744073709551615u, 1}, nullptr},
      {"1, 1, 1, 1, 1, 1, 1, 1, 768]", {1, 1, 768}, "x has shape [1, 1, 1, 1, 1, 1, 1, 1, 768], expected [1, 1, 768]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the text after the '[' is passed in; the closing ']' ends the list.
    const auto result = compare_header_shape("x", TensorShape(c.text), c.expected);
    if (c.message == nullptr) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), std::string("Invalid(\"") + c.message + "\")");
      // The same verdict and message as the comparison of copied-out sizes.
      const TensorShape shape(c.text);
      const std::vector<std::uint64_t> observed(shape.begin(), shape.end());
      EXPECT_EQ(compare_shape("x", observed, c.expected).error().to_string(), result.error().to_string());
    }
  }
}

// Each overflow point ends the run with status 101 and the exact message,
// after exactly the lookups that precede it.
const char* const kOverflowReport =
    "\nthread 'main' \\([0-9]+\\) panicked at tolva-models/src/[a-z_]+\\.(cpp|hpp):[0-9]+:[0-9]+:\n"
    "attempt to multiply with overflow\n"
    "note: run with `TOLVA_BACKTRACE=1` environment variable to display a backtrace\n";

// lookups_before is how many lookups the walk makes before it computes the product that overflows.
struct OverflowCase {
  const char* name;
  SiglipVisionConfig config;
  std::size_t lookups_before;
};

// The threadsafe style runs the death-test child as a fresh run of the test binary, not as a fork
// of this process.
TEST(CheckpointValidationDeathTest, OverflowingProductsEndTheRun) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  SiglipVisionConfig patch = base();
  // 2^32 squared is 2^64, one past the uint64 range. The overflow hits while the first shape is
  // built, before any lookup.
  patch.patch_size = 4294967296ull;
  patch.image_size = 4294967296ull;
  SiglipVisionConfig channels = base();
  // 2^62 channels × 4² = 2^66, which overflows in the channels × patch-area product, also before
  // the first lookup.
  channels.num_channels = 4611686018427387904ull;
  channels.patch_size = 4;
  SiglipVisionConfig grid = base();
  // 2^32 / 1 gives 2^32 patches per side, and its square overflows. That happens after the two
  // patch_embedding lookups, when the position_embedding shape is built.
  grid.image_size = 4294967296ull;
  grid.patch_size = 1;
  SiglipVisionConfig hidden = base();
  // 6148914691236517206 × 3 = 2^64 + 2, so the 3 × hidden row count of in_proj overflows. That
  // comes after 3 embeddings, 12 × 16 layer tensors, 2 post_layernorm tensors and the probe. One
  // head keeps the divisibility check passing.
  hidden.hidden_size = 6148914691236517206ull;
  hidden.num_attention_heads = 1;
  const OverflowCase cases[] = {
      {"patch square", patch, 0},
      {"channels times square", channels, 0},
      {"grid square", grid, 2},
      {"three hidden", hidden, 3 + 16 * 12 + 3},
  };
  for (const OverflowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookups that precede the overflow all happen, and no other.
    const std::string marker = "after " + std::to_string(c.lookups_before) + " lookups\n";
    // The child has to end with status 101, and its stderr has to match the marker plus the
    // kOverflowReport regex. Reaching exit(0) means no overflow was caught.
    EXPECT_EXIT(
        {
          std::size_t count = 0;
          (void)validate_vision_tower(c.config, [&](std::string_view, std::span<const std::uint64_t>) {
            // An extra lookup aborts, which is not exit code 101, so a walk that went past the
            // overflow point fails the expectation.
            if (++count > c.lookups_before) std::abort();
            if (count == c.lookups_before) std::fputs(marker.c_str(), stderr);
            return std::expected<void, ModelError>();
          });
          std::exit(0);
        },
        ::testing::ExitedWithCode(101), (c.lookups_before == 0 ? std::string() : marker) + kOverflowReport);
  }
}

// Only grid and hidden are used, since their overflow comes after at least one lookup. The patch
// and channels cases end the run before the first lookup is made.
TEST(CheckpointValidationTest, OverflowPointsComeAfterTheirLookups) {
  // The same configurations, with a lookup that fails at once: the failure
  // wins wherever a lookup precedes the overflow.
  SiglipVisionConfig grid = base();
  grid.image_size = 4294967296ull;
  grid.patch_size = 1;
  SiglipVisionConfig hidden = base();
  hidden.hidden_size = 6148914691236517206ull;
  hidden.num_attention_heads = 1;
  for (const SiglipVisionConfig& c : {grid, hidden}) {
    Recorder recorder;
    recorder.failing = "vision_model.embeddings.patch_embedding.weight";
    auto result = validate_vision_tower(c, recorder.lookup());
    ASSERT_FALSE(result);
    // The walk returns the lookup error on the first tensor and never reaches the product that
    // would overflow.
    EXPECT_EQ(recorder.lookups.size(), 1u);
  }
}

}  // namespace
}  // namespace tolva
