// check_checkpoint on open_clip and timm directories written by the
// checkpoint writer: the published configurations of each layout pass with
// the parameter counts of their formulas, both layouts in one directory get a
// report each, and a trunk the table does not know takes its geometry from
// the weights.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temporary_directory.hpp"
#include "tolva/models/checkpoint_check.hpp"
#include "tolva/models/trunk_architecture.hpp"
#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/timm_architecture.hpp"

namespace tolva {
namespace {

using testing::TemporaryDirectory;

// Errors and warnings, each as "code: message".
std::vector<std::string> problems(const CheckReport& report) {
  // Notes are skipped, so an empty result means no error or warning, even when notes remain.
  std::vector<std::string> lines;
  for (const Finding& finding : report.findings) {
    if (finding.severity != Severity::note) lines.push_back(std::string(finding.code_name()) + ": " + finding.message);
  }
  return lines;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces only the first occurrence and stops the helper when the text is absent. The file is
// rewritten truncated and in binary mode, so the rest of the text is kept byte for byte.
void replace_in_file(const std::filesystem::path& file, const std::string& from, const std::string& to) {
  std::string text = read_text(file);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " not in " << file;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Vision parameters of the trunk formula: depth·(4D² + 2DH + 9D + H) + C·P²·D + D + N·D + 2D, and the attention-pool head.
std::uint64_t trunk_parameters(std::uint64_t P, std::uint64_t N, std::uint64_t D, std::uint64_t depth,
                               std::uint64_t H, bool map) {
  // At D 768, H 3072 and P 16: a layer is 2,359,296 + 4,718,592 + 6,912 + 3,072 = 7,087,872, and
  // twelve layers make 85,054,464. Adding 3·256·768 + 768 = 590,592, then 196·768 = 150,528, then
  // 1,536 gives 85,797,120.
  std::uint64_t count = depth * (4 * D * D + 2 * D * H + 9 * D + H) + (3 * P * P * D + D) + N * D + 2 * D;
  // At the same sizes the attention-pool head adds 7,087,104, for 92,884,224, which is
  // kBase224Vision.
  if (map) count += 4 * D * D + 2 * D * H + 8 * D + H;
  return count;
}

// The two reference vision counts, checked against the formula below and against the weights in
// the layout tests.
constexpr std::uint64_t kBase224Vision = 92'884'224;
constexpr std::uint64_t kSo400m384Vision = 428'225'600;

TEST(LayoutCheck, ParameterFormulaOfTheReference) {
  EXPECT_EQ(trunk_parameters(16, 196, 768, 12, 3072, true), kBase224Vision);
  EXPECT_EQ(trunk_parameters(14, 729, 1152, 27, 4304, true), kSo400m384Vision);
}

// One open_clip model configuration: what is written, and what the check must report for it.
struct OpenClipCase {
  std::string name;
  std::string architecture;
  TextGeometry text;
  // Writes the text tower without a projection.
  bool no_projection = false;
  // When set, written as the config's vision image size; only the naflex case sets it.
  std::optional<std::uint64_t> config_image_size{};
  // The vision count to compare; empty where no value is given, and then the count is not checked.
  std::optional<std::uint64_t> vision_parameters{};
  // The architecture name the check must derive from the configuration.
  std::string architecture_name = "siglip";
};

// The open_clip model configurations of the reference, each written in full
// size (the data a hole) and checked.
TEST(LayoutCheck, PublishedOpenClipConfigurationsPass) {
  // The gopt count is the formula at patch 16, 576 positions, width 1536, 40 layers and MLP 6144,
  // with the attention-pool head.
  const std::vector<OpenClipCase> cases = {
      {"ViT-B-16-SigLIP", "vit_base_patch16_siglip_224",
       {.vocab_size = 32000, .max_position_embeddings = 64, .hidden_size = 768, .intermediate_size = 3072,
        .num_hidden_layers = 12, .num_attention_heads = 12, .projection_size = 768},
       false, std::nullopt, kBase224Vision},
      {"ViT-SO400M-14-SigLIP-384", "vit_so400m_patch14_siglip_384",
       {.vocab_size = 32000, .max_position_embeddings = 64, .hidden_size = 1152, .intermediate_size = 4304,
        .num_hidden_layers = 27, .num_attention_heads = 16, .projection_size = 1152},
       false, std::nullopt, kSo400m384Vision},
      {"ViT-gopt-16-SigLIP2-384", "vit_giantopt_patch16_siglip_384",
       {.vocab_size = 256000, .max_position_embeddings = 64, .hidden_size = 1152, .intermediate_size = 4304,
        .num_hidden_layers = 27, .num_attention_heads = 16, .projection_size = 1536},
       false, std::nullopt, trunk_parameters(16, 576, 1536, 40, 6144, true)},
      {"ViT-SO400M-16-SigLIP-i18n-256", "vit_so400m_patch16_siglip_256",
       {.vocab_size = 250000, .max_position_embeddings = 64, .hidden_size = 1152, .intermediate_size = 4304,
        .num_hidden_layers = 27, .num_attention_heads = 16, .projection_size = 1152},
       true},
      {"ViT-SO400M-14-SigLIP", "vit_so400m_patch14_siglip_224",
       {.vocab_size = 32000, .max_position_embeddings = 16, .hidden_size = 1152, .intermediate_size = 4304,
        .num_hidden_layers = 27, .num_attention_heads = 16, .projection_size = 1152}},
      {"ViT-B-16-SigLIP2-naflex", "naflexvit_base_patch16_siglip",
       {.vocab_size = 256000, .max_position_embeddings = 64, .hidden_size = 768, .intermediate_size = 3072,
        .num_hidden_layers = 12, .num_attention_heads = 12, .projection_size = 768},
       false, 256, std::nullopt, "siglip2"},
  };
  for (const OpenClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    // The tiny geometry is passed, yet the expected vision counts are those of the full-size trunk
    // named, such as 92,884,224 for the base 224 trunk.
    CheckpointOptions options{.text = c.text, .format = CheckpointFormat::open_clip};
    options.layouts.architecture = c.architecture;
    options.layouts.config_image_size = c.config_image_size;
    // Set only when the case asks, so every other case keeps the writer's default projection.
    if (c.no_projection) options.layouts.text_projection = TextProjection::none;
    const auto written = write_model_directory(directory.path(), Geometry::tiny(), options);
    ASSERT_TRUE(written.has_value()) << written.error();

    // The directory holds only open_clip files, and the check must find that layout by itself.
    const CheckReport report = check_checkpoint(directory.str());
    EXPECT_EQ(report.layout, CheckpointLayout::open_clip);
    EXPECT_EQ(problems(report), std::vector<std::string>());
    ASSERT_TRUE(report.config.has_value());
    EXPECT_EQ(architecture_name(report.config->architecture), c.architecture_name);
    EXPECT_EQ(report.config->trunk_architecture, c.architecture);
    EXPECT_EQ(report.parameters.other, 2u);  // logit_scale, logit_bias
    if (c.vision_parameters) {
      EXPECT_EQ(report.parameters.vision, *c.vision_parameters);
    }
    // The open_clip weights must be reported under this single file name, first in the file list.
    EXPECT_EQ(report.files.at(0).name, "open_clip_model.safetensors");
  }
}

// A timm architecture to write and what its check must report.
struct TimmCase {
  std::string architecture;
  // Rows of a classifier head. When empty, the model must report num_classes 0.
  std::optional<std::uint64_t> classes{};
  std::optional<std::uint64_t> vision_parameters{};
  std::string architecture_name = "siglip-vision";
  bool legacy = false;  // the pretrained fields at the top level, no pretrained_cfg
  // Model arguments written beside the architecture that override its table values, such as image
  // size and pooling.
  TimmModelArgs args{};
};

TEST(LayoutCheck, PublishedTimmArchitecturesPass) {
  // The classifier case adds 1000·1152 weights and 1000 biases, 1,153,000 on top of the trunk. In
  // the last case img_size 384 at patch 16 gives 24² = 576 positions, and average pooling removes
  // the head term.
  const std::vector<TimmCase> cases = {
      {"vit_base_patch16_siglip_224", std::nullopt, kBase224Vision},
      {"vit_so400m_patch14_siglip_384", std::nullopt, kSo400m384Vision},
      // Average pooling: no attention-pool head.
      {"vit_base_patch16_siglip_gap_224", std::nullopt, trunk_parameters(16, 196, 768, 12, 3072, false)},
      // Fine-tuned on ImageNet: a classifier of 1000 rows.
      {"vit_so400m_patch14_siglip_378", 1000, trunk_parameters(14, 729, 1152, 27, 4304, true) + 1000 * 1152 + 1000},
      {"vit_base_patch32_siglip_256"},
      {"vit_large_patch16_siglip_gap_384"},
      {"naflexvit_so400m_patch16_siglip", std::nullopt, std::nullopt, "siglip2-vision"},
      // The legacy form, and model_args that resize the positions and change the pooling.
      {"vit_so400m_patch14_siglip_384", std::nullopt, kSo400m384Vision, "siglip-vision", true},
      {"vit_base_patch16_siglip_224", std::nullopt, trunk_parameters(16, 576, 768, 12, 3072, false), "siglip-vision",
       false, {.img_size = 384, .global_pool = TrunkPool::avg}},
  };
  for (const TimmCase& c : cases) {
    SCOPED_TRACE(c.architecture);
    TemporaryDirectory directory;
    CheckpointOptions options{.format = CheckpointFormat::timm};
    options.layouts.architecture = c.architecture;
    options.layouts.num_classes = c.classes;
    options.layouts.legacy_timm_config = c.legacy;
    options.layouts.model_args = c.args;
    const auto written = write_model_directory(directory.path(), Geometry::tiny(), options);
    ASSERT_TRUE(written.has_value()) << written.error();

    const CheckReport report = check_checkpoint(directory.str());
    EXPECT_EQ(report.layout, CheckpointLayout::timm);
    EXPECT_EQ(problems(report), std::vector<std::string>());
    ASSERT_TRUE(report.config.has_value());
    EXPECT_EQ(architecture_name(report.config->architecture), c.architecture_name);
    // Without a classifier, num_classes must read 0.
    EXPECT_EQ(report.config->vision.num_classes, c.classes.value_or(0));
    // A timm checkpoint is a vision tower alone, so nothing may count as text or other.
    EXPECT_EQ(report.parameters.text + report.parameters.other, 0u);
    if (c.vision_parameters) {
      EXPECT_EQ(report.parameters.vision, *c.vision_parameters);
    }
  }
}

// The same weights in the transformers layout count the same.
TEST(LayoutCheck, VisionParametersAgreeAcrossLayouts) {
  // Default options write the transformers layout. Its vision count must equal the constants the
  // open_clip and timm trunks give, which ties the three layouts' counting together.
  for (const auto& [geometry, expected] : {std::pair{Geometry::base(), kBase224Vision},
                                           std::pair{Geometry::so400m(), kSo400m384Vision}}) {
    TemporaryDirectory directory;
    ASSERT_TRUE(write_model_directory(directory.path(), geometry, {}).has_value());
    const CheckReport report = check_checkpoint(directory.str());
    EXPECT_EQ(report.layout, CheckpointLayout::transformers);
    EXPECT_EQ(report.parameters.vision, expected);
  }
}

// A repository shipping the transformers files and the open_clip files: one report each.
TEST(LayoutCheck, BothLayoutsInOneDirectoryAreCheckedEach) {
  TemporaryDirectory directory;
  CheckpointOptions transformers;
  // The transformers files include the text tower as well.
  transformers.text_tower = true;
  ASSERT_TRUE(write_model_directory(directory.path(), Geometry::base(), transformers).has_value());
  // Only the text vocabulary and positions are given; the other text fields keep their defaults.
  CheckpointOptions open_clip{.text = {.vocab_size = 32000, .max_position_embeddings = 64},
                              .format = CheckpointFormat::open_clip};
  // Written into the same directory, so both layouts sit side by side.
  ASSERT_TRUE(write_model_directory(directory.path(), Geometry::base(), open_clip).has_value());
  // The open_clip weights lose a tensor: only its report says so.
  replace_in_file(directory.path() / "open_clip_config.json", "\"layers\": 12", "\"layers\": 11");

  // One report per layout, transformers first and open_clip second, as the indices below require.
  const std::vector<CheckReport> reports = check_checkpoint_layouts(directory.str());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].layout, CheckpointLayout::transformers);
  // The transformers report stays clean although the open_clip config beside it was edited.
  EXPECT_TRUE(reports[0].ok());
  EXPECT_EQ(reports[0].parameters.vision, kBase224Vision);
  EXPECT_EQ(reports[1].layout, CheckpointLayout::open_clip);
  EXPECT_FALSE(reports[1].ok(true));
  // Only the text config was edited, so the open_clip vision count is unchanged.
  EXPECT_EQ(reports[1].parameters.vision, kBase224Vision);
  ASSERT_FALSE(reports[1].findings.empty());
  // The key that disagrees with the weights stands for the twelve tensors of the layer it leaves out.
  EXPECT_EQ(reports[1].findings.front().code, FindingCode::config_weights_mismatch);
  // The key is named by its path inside open_clip_config.json.
  EXPECT_EQ(reports[1].findings.front().key, "model_cfg.text_cfg.layers");
  // Under layers 11, the twelve tensors of the layer at index 11 are unexpected. This one finding
  // stands for them and names one of them as evidence.
  EXPECT_EQ(reports[1].findings.front().message,
            "open_clip_config.json says model_cfg.text_cfg.layers 11; the weights hold 12 encoder layers "
            "(text.transformer.resblocks.11.attn.in_proj_bias [2304]): layers 12 (explains 12 unexpected tensors)");
  // check_checkpoint is the first of them.
  EXPECT_EQ(check_checkpoint(directory.str()).layout, CheckpointLayout::transformers);
}

// Names the table does not know: a warning, the geometry read from the
// weights, and the checks that need no configuration still made.
TEST(LayoutCheck, UnknownArchitectureTakesTheGeometryOfTheWeights) {
  TemporaryDirectory directory;
  CheckpointOptions options{.format = CheckpointFormat::timm};
  options.layouts.architecture = "vit_base_patch16_siglip_224";
  // One bias of the fourth block is left out, so a missing-tensor error is expected beside the
  // architecture warning.
  options.omit = {"blocks.3.mlp.fc2.bias"};
  ASSERT_TRUE(write_model_directory(directory.path(), Geometry::tiny(), options).has_value());
  // The name is changed only in config.json, so the weights still have the base 224 shapes.
  replace_in_file(directory.path() / "config.json", "\"vit_base_patch16_siglip_224\"", "\"vit_future_patch16_siglip_224\"");

  const CheckReport report = check_checkpoint(directory.str());
  EXPECT_EQ(problems(report),
            (std::vector<std::string>{
                "missing-tensor: blocks.3.mlp.fc2.bias [768] is missing",
                "unknown-architecture: architecture \"vit_future_patch16_siglip_224\" is not a timm SigLIP "
                "architecture that tolva knows; the weights give the vision tower: width 768, 12 layers, MLP 3072, "
                "patch 16, 196 positions, attention pooling"}));
  EXPECT_EQ(report.findings.at(1).key, "architecture");
  // 196 positions is (224/16)² = 14², read from the weights since no table row matches the name.
  EXPECT_EQ(report.vision_sequence_length, 196u);
  // The left-out bias has 768 elements, so the count is 92,884,224 − 768 = 92,883,456.
  EXPECT_EQ(report.parameters.vision, kBase224Vision - 768);

  // open_clip: the same under visual.trunk., named by timm_model_name.
  TemporaryDirectory clip;
  CheckpointOptions two_towers{.text = {.vocab_size = 64, .max_position_embeddings = 16},
                               .format = CheckpointFormat::open_clip};
  two_towers.layouts.architecture = "naflexvit_base_patch16_siglip";
  // A tiny naflex trunk for the open_clip case: width 16, one layer, four heads, patch 8.
  two_towers.layouts.model_args = {.img_size = 32, .patch_size = 8, .embed_dim = 16, .depth = 1, .num_heads = 4};
  ASSERT_TRUE(write_model_directory(clip.path(), Geometry::tiny(), two_towers).has_value());
  replace_in_file(clip.path() / "open_clip_config.json", "\"naflexvit_base_patch16_siglip\"", "\"naflexvit_tiny\"");
  // Drops embed_dim and depth from the model args, so width and depth must come from the weights.
  // The text must match the writer's indentation exactly, or replace_in_file stops.
  replace_in_file(clip.path() / "open_clip_config.json", "\"embed_dim\": 16,\n        \"depth\": 1,", "");
  const CheckReport naflex = check_checkpoint(clip.str());
  // The key is named by its open_clip path, and a depth of one reads "1 layer". MLP 64 is four
  // times the width 16.
  EXPECT_EQ(problems(naflex),
            (std::vector<std::string>{
                "unknown-architecture: model_cfg.vision_cfg.timm_model_name \"naflexvit_tiny\" is not a timm SigLIP "
                "architecture that tolva knows; the weights give the vision tower: width 16, 1 layer, MLP 64, "
                "patch 8, 256 positions, attention pooling"}));
  // The architecture is still reported as siglip2 although the trunk name is unknown.
  EXPECT_EQ(architecture_name(naflex.config->architecture), "siglip2");
}

TEST(LayoutCheck, OpenClipImageSizeMustBeTheTrunks) {
  TemporaryDirectory directory;
  CheckpointOptions options{.text = {.vocab_size = 64, .max_position_embeddings = 16},
                            .format = CheckpointFormat::open_clip};
  options.layouts.architecture = "vit_base_patch16_siglip_224";
  // A 224-pixel trunk with a config image size of 384. This must be the only problem, reported as
  // config_invalid on that key.
  options.layouts.config_image_size = 384;
  ASSERT_TRUE(write_model_directory(directory.path(), Geometry::tiny(), options).has_value());
  const CheckReport report = check_checkpoint(directory.str());
  ASSERT_EQ(problems(report).size(), 1u);
  const Finding& finding = report.findings.front();
  EXPECT_EQ(finding.code, FindingCode::config_invalid);
  EXPECT_EQ(finding.key, "model_cfg.vision_cfg.image_size");
  EXPECT_EQ(finding.file, "open_clip_config.json");
  EXPECT_EQ(finding.message,
            "model_cfg.vision_cfg.image_size 384 disagrees with the image size 224 of vit_base_patch16_siglip_224, "
            "at which open_clip builds the vision tower");
}

// Scalars stored as [1] (nonscalar_logit_scale), a bare text projection
// (proj_bias false), open_clip's text defaults noted.
TEST(LayoutCheck, OpenClipVariantsOfScalarsAndProjection) {
  TemporaryDirectory directory;
  CheckpointOptions options{.text = {.vocab_size = 64, .max_position_embeddings = 8},
                            .format = CheckpointFormat::open_clip};
  // Base geometry, with model args that shrink the trunk to width 16, one layer and two heads.
  options.layouts.model_args = {.img_size = 32, .patch_size = 8, .embed_dim = 16, .depth = 1, .num_heads = 2};
  options.layouts.text_projection = TextProjection::parameter;
  // A parameter projection writes a bare text projection, and nonscalar_logit_scale stores the
  // scalars as one-element tensors. Both must pass with no problem.
  options.layouts.nonscalar_logit_scale = true;
  const auto written = write_model_directory(directory.path(), Geometry::base(), options);
  ASSERT_TRUE(written.has_value()) << written.error();
  const CheckReport report = check_checkpoint(directory.str());
  // On failure, the written config is printed to show which keys it set.
  EXPECT_EQ(problems(report), std::vector<std::string>()) << read_text(directory.path() / "open_clip_config.json");
  ASSERT_TRUE(report.config && report.config->text);
  EXPECT_EQ(report.config->text->projection, TextProjectionForm::bare);
  // The text MLP ratio of the 768-wide tower is left to open_clip's default.
  std::vector<std::string> notes;
  for (const Finding& finding : report.findings) {
    if (finding.severity == Severity::note) notes.push_back(finding.message);
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"model_cfg.text_cfg.mlp_ratio is not set; the default 4.0 is used",
                                             "model_cfg.text_cfg.proj_bias is not set; the default false is used"}));
}

// The library's table of architectures and the writer's agree row for row.
TEST(LayoutCheck, ArchitectureTableAgreesWithTheWriters) {
  // Counts the writer's rows that are not CLIP trunks. The library's table must have exactly that
  // many, so neither side holds an extra row.
  std::size_t siglip_rows = 0;
  for (const TimmArchitecture& written : timm_architectures()) {
    if (written.kind == TrunkKind::clip) continue;
    ++siglip_rows;
    SCOPED_TRACE(written.name);
    const TrunkArchitecture* read = find_trunk_architecture(written.name);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string_view(read->name), written.name);
    EXPECT_EQ(read->patch_size, written.patch_size);
    EXPECT_EQ(read->image_size, written.image_size);
    EXPECT_EQ(read->hidden_size, written.hidden_size);
    EXPECT_EQ(read->depth, written.depth);
    EXPECT_EQ(read->heads, written.heads);
    EXPECT_EQ(read->mlp_ratio, written.mlp_ratio);
    // The writer's map pooling corresponds to the library's attention_pool flag.
    EXPECT_EQ(read->attention_pool, written.pool == TrunkPool::map);
    EXPECT_EQ(read->naflex, written.kind == TrunkKind::naflex);
  }
  EXPECT_EQ(siglip_rows, trunk_architectures().size());
  // 1152 × 3.7362 is about 4304.1, and mlp_width must give 4304, the MLP of the so400m rows.
  EXPECT_EQ(mlp_width(1152, 3.7362), 4304u);
}

// A configuration of these libraries that does not describe its weights: the
// trunk's architecture and the text keys are compared with the weights as
// transformers' keys are, each named as its file names it.
TEST(LayoutCheck, TrunkAndTextKeysAgainstTheWeights) {
  TemporaryDirectory timm;
  CheckpointOptions options{.format = CheckpointFormat::timm};
  ASSERT_TRUE(write_model_directory(timm.path(), Geometry::tiny(), options).has_value());
  // The configuration of the 384-pixel model over the 224-pixel weights.
  replace_in_file(timm.path() / "config.json", "\"vit_base_patch16_siglip_224\"", "\"vit_base_patch16_siglip_384\"");
  // The input size is changed together with the name, so the config consistently describes a
  // 384-pixel model over 224-pixel weights.
  replace_in_file(timm.path() / "config.json", "[3, 224, 224]", "[3, 384, 384]");
  // One finding explains the wrong-shape pos_embed: (384/16)² = 576 positions configured against
  // 196 = 14² in the weights.
  EXPECT_EQ(problems(check_checkpoint(timm.str())),
            std::vector<std::string>{
                "config-weights-mismatch: config.json names the trunk architecture \"vit_base_patch16_siglip_384\", "
                "whose model_args.img_size is 384 (576 positions at patch 16); the weights hold 196 positions "
                "(pos_embed [1, 196, 768]): model_args.img_size 224 (explains 1 wrong-shape tensor)"});

  TemporaryDirectory open_clip;
  // Reassigning options resets every field, the format included, for the open_clip case.
  options = CheckpointOptions{.text = {.vocab_size = 64, .max_position_embeddings = 16},
                              .format = CheckpointFormat::open_clip};
  ASSERT_TRUE(write_model_directory(open_clip.path(), Geometry::tiny(), options).has_value());
  // Only context_length is raised. The weights keep 16 text positions, so positional_embedding has
  // the wrong shape.
  replace_in_file(open_clip.path() / "open_clip_config.json", "\"context_length\": 16", "\"context_length\": 64");
  const CheckReport report = check_checkpoint(open_clip.str());
  EXPECT_EQ(problems(report),
            std::vector<std::string>{
                "config-weights-mismatch: open_clip_config.json says model_cfg.text_cfg.context_length 64; the weights "
                "hold 16 text positions (text.positional_embedding [16, 768]): context_length 16 (explains 1 "
                "wrong-shape tensor)"});
  // The finding's key is the full path under model_cfg.text_cfg, while the message's suggestion
  // names it by its last part.
  EXPECT_EQ(report.findings.front().key, "model_cfg.text_cfg.context_length");
}

}  // namespace
}  // namespace tolva

namespace tolva {
namespace {

// --values reads every layout's weights: the committed examples of random
// values have every tensor scanned and nothing to say about them.
TEST(LayoutCheck, ValuesAreScannedInEveryLayout) {
  // TOLVA_SOURCE_DIR must be defined when compiling. The examples are read from the source tree,
  // not written by the test.
  const std::filesystem::path layouts = std::filesystem::path(TOLVA_SOURCE_DIR) / "examples" / "layouts";
  // Each committed example is paired with the number of tensors its value scan must report.
  for (const auto& [name, tensors] : {std::pair{"open-clip-siglip-tiny", 74u}, std::pair{"timm-naflex-tiny", 30u},
                                      std::pair{"timm-siglip-gap-classifier-tiny", 31u}}) {
    SCOPED_TRACE(name);
    const CheckReport report = check_checkpoint((layouts / name).string(), CheckOptions{.values = true, .threads = 1});
    // ASSERT because report.values is dereferenced just below.
    ASSERT_TRUE(report.values.has_value());
    EXPECT_EQ(report.values->tensors.size(), tensors);
    EXPECT_EQ(problems(report), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace tolva
