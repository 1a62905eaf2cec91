// open_clip, timm and CLIP checkpoints: the files, names and shapes read back
// from what the writer wrote, against inventories built here from the
// published shape formulas of each layout (not from the writer's lists).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "header_shapes.hpp"
#include "temp_dir.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva {
namespace {

using test::header_shapes;
using test::Inventory;
using test::parameters;
using test::read_file;
using test::Shape;
using test::TempDir;

// A timm SigLIP trunk as the architecture table gives it.
struct Trunk {
  // These fields fill the shapes built below. P is the side of the patch kernel, N the row count
  // of pos_embed, D the width of every block and H the MLP hidden size; depth counts the blocks.
  std::uint64_t P, N, D, depth, H;
  // map adds the attention-pool tensors, and a nonzero classes adds head.weight and head.bias.
  // naflex swaps the patch convolution for a linear projection over P * P * 3 inputs with a fixed
  // 16 by 16 position grid.
  bool map = true;
  std::uint64_t classes = 0;
  bool naflex = false;
};

void add_norm(Inventory& out, const std::string& prefix, std::uint64_t D) {
  out[prefix + "weight"] = {D};
  out[prefix + "bias"] = {D};
}

// Linear weights are stored output rows first, so fc1 maps D to H as {H, D} and fc2 maps back as
// {D, H}.
void add_mlp(Inventory& out, const std::string& p, std::uint64_t D, std::uint64_t H) {
  out[p + "fc1.weight"] = {H, D};
  out[p + "fc1.bias"] = {H};
  out[p + "fc2.weight"] = {D, H};
  out[p + "fc2.bias"] = {D};
}

// Builds the expected trunk under prefix p from the formulas alone. Each block adds 12 tensors:
// two norms, qkv and proj with their biases, and four MLP tensors. Outside the blocks come 3
// embedding tensors and the final norm's 2, plus 13 for the attention pool. A map trunk without a
// classifier therefore has 12 * depth + 18 entries.
Inventory reference_trunk(const std::string& p, const Trunk& t) {
  Inventory out;
  const std::uint64_t D = t.D;
  if (t.naflex) {
    out[p + "embeds.proj.weight"] = {D, t.P * t.P * 3};
    out[p + "embeds.proj.bias"] = {D};
    out[p + "embeds.pos_embed"] = {1, 16, 16, D};
  } else {
    out[p + "patch_embed.proj.weight"] = {D, 3, t.P, t.P};
    out[p + "patch_embed.proj.bias"] = {D};
    out[p + "pos_embed"] = {1, t.N, D};
  }
  for (std::uint64_t i = 0; i < t.depth; ++i) {
    const std::string b = p + "blocks." + std::to_string(i) + ".";
    add_norm(out, b + "norm1.", D);
    // qkv stacks the query, key and value projections, hence 3 * D output rows.
    out[b + "attn.qkv.weight"] = {3 * D, D};
    out[b + "attn.qkv.bias"] = {3 * D};
    out[b + "attn.proj.weight"] = {D, D};
    out[b + "attn.proj.bias"] = {D};
    add_norm(out, b + "norm2.", D);
    add_mlp(out, b + "mlp.", D, t.H);
  }
  add_norm(out, p + "norm.", D);
  if (t.map) {
    out[p + "attn_pool.latent"] = {1, 1, D};
    out[p + "attn_pool.q.weight"] = {D, D};
    out[p + "attn_pool.q.bias"] = {D};
    out[p + "attn_pool.kv.weight"] = {2 * D, D};
    out[p + "attn_pool.kv.bias"] = {2 * D};
    out[p + "attn_pool.proj.weight"] = {D, D};
    out[p + "attn_pool.proj.bias"] = {D};
    add_norm(out, p + "attn_pool.norm.", D);
    add_mlp(out, p + "attn_pool.mlp.", D, t.H);
  }
  if (t.classes != 0) {
    out[p + "head.weight"] = {t.classes, D};
    out[p + "head.bias"] = {t.classes};
  }
  return out;
}

// The published parameter formula of a map trunk (without a classifier).
std::uint64_t trunk_parameters(const Trunk& t) {
  // Per block the count is 4D^2 for qkv and proj, 2DH for the MLP, 9D for the qkv, proj and fc2
  // biases plus the two norms, and H for the fc1 bias. Then come the patch kernel with its bias, N
  // * D positions and the final norm. For base (P 16, N 196, D 768, H 3072, depth 12) this gives
  // 85054464 + 590592 + 150528 + 1536 = 85797120.
  const std::uint64_t D = t.D, H = t.H;
  std::uint64_t total = t.depth * (4 * D * D + 2 * D * H + 9 * D + H) + (3 * t.P * t.P * D + D) +
                        t.N * D + 2 * D;
  // The pool adds q, kv and proj (4D^2), its MLP (2DH + H), and 8D for the latent, the q, kv, proj
  // and fc2 biases and its norm. Base's 7087104 brings the total to 92884224, the count a later
  // test expects.
  if (t.map) total += 4 * D * D + 2 * D * H + 8 * D + H;
  return total;
}

// Decides how the text tower ends. linear writes text_projection.weight {E, W} and its bias,
// parameter writes one {W, E} matrix without a bias, and none writes no projection.
enum class Projection { linear, none, parameter };

struct Text {
  // V and L give the rows of the token and positional embeddings, W the width, Ht the MLP hidden
  // size and E the projection's output size; layers counts the residual blocks.
  std::uint64_t V, L, W, layers, Ht, E;
  Projection projection = Projection::linear;
};

// Builds the expected text tower under prefix p. Each block has 12 tensors, the two embeddings and
// ln_final add 4 more, and a linear projection adds 2 beyond that.
Inventory reference_text(const std::string& p, const Text& t) {
  Inventory out;
  out[p + "token_embedding.weight"] = {t.V, t.W};
  out[p + "positional_embedding"] = {t.L, t.W};
  for (std::uint64_t j = 0; j < t.layers; ++j) {
    const std::string b = p + "transformer.resblocks." + std::to_string(j) + ".";
    add_norm(out, b + "ln_1.", t.W);
    out[b + "attn.in_proj_weight"] = {3 * t.W, t.W};
    out[b + "attn.in_proj_bias"] = {3 * t.W};
    out[b + "attn.out_proj.weight"] = {t.W, t.W};
    out[b + "attn.out_proj.bias"] = {t.W};
    add_norm(out, b + "ln_2.", t.W);
    out[b + "mlp.c_fc.weight"] = {t.Ht, t.W};
    out[b + "mlp.c_fc.bias"] = {t.Ht};
    out[b + "mlp.c_proj.weight"] = {t.W, t.Ht};
    out[b + "mlp.c_proj.bias"] = {t.W};
  }
  add_norm(out, p + "ln_final.", t.W);
  if (t.projection == Projection::linear) {
    out[p + "text_projection.weight"] = {t.E, t.W};
    out[p + "text_projection.bias"] = {t.E};
  } else if (t.projection == Projection::parameter) {
    out[p + "text_projection"] = {t.W, t.E};
  }
  return out;
}

// std::map::insert keeps the existing entry on a duplicate name. The vision and text prefixes
// differ, so nothing collides.
void merge(Inventory& into, const Inventory& more) { into.insert(more.begin(), more.end()); }

// Names whose shapes differ, or which only one side has, for a readable failure.
std::string differences(const Inventory& written, const Inventory& expected) {
  std::string out;
  for (const auto& [name, shape] : expected) {
    const auto found = written.find(name);
    if (found == written.end()) {
      out += "missing " + name + "\n";
    } else if (found->second != shape) {
      out += "shape of " + name + "\n";
    }
  }
  for (const auto& [name, shape] : written) {
    if (!expected.contains(name)) out += "unexpected " + name + "\n";
  }
  return out;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// open_clip model configurations as open_clip publishes them.
struct OpenClipCase {
  std::string name;
  std::string architecture;
  Trunk trunk;
  Text text;
  std::uint64_t text_heads;
  // Left empty except in the naflex case, where it is passed through as the config's image size.
  std::optional<std::uint64_t> config_image_size{};
};

// The geometry is always tiny, yet the expected shapes follow the architecture and text options,
// so these choose the trunk and text tower over the geometry.
TEST(OpenClipCheckpoint, PublishedConfigurationsReadBackAsTheFormulasSay) {
  // N is the square of image size over patch size: (224 / 16)^2 = 196; 384 / 14 rounds down to 27
  // and 27^2 = 729; (384 / 16)^2 = 576.
  const Trunk b16{16, 196, 768, 12, 3072};
  const Trunk so14_384{14, 729, 1152, 27, 4304};
  const Trunk so16_384{16, 576, 1152, 27, 4304};
  // Text initializers run V, L, W, layers, Ht, E, followed by the text head count.
  const std::vector<OpenClipCase> cases = {
      {"ViT-B-16-SigLIP", "vit_base_patch16_siglip_224", b16, {32000, 64, 768, 12, 3072, 768}, 12},
      {"ViT-SO400M-14-SigLIP-384", "vit_so400m_patch14_siglip_384", so14_384,
       {32000, 64, 1152, 27, 4304, 1152}, 16},
      {"ViT-SO400M-16-SigLIP2-384", "vit_so400m_patch16_siglip_384", so16_384,
       {256000, 64, 1152, 27, 4304, 1152}, 16},
      // E differs from the text width.
      {"ViT-gopt-16-SigLIP2-384", "vit_giantopt_patch16_siglip_384", {16, 576, 1536, 40, 6144},
       {256000, 64, 1152, 27, 4304, 1536}, 16},
      // No text projection at all.
      {"ViT-SO400M-16-SigLIP-i18n-256", "vit_so400m_patch16_siglip_256",
       {16, 256, 1152, 27, 4304}, {250000, 64, 1152, 27, 4304, 1152, Projection::none}, 16},
      // Sixteen text positions.
      {"ViT-SO400M-14-SigLIP", "vit_so400m_patch14_siglip_224", {14, 256, 1152, 27, 4304},
       {32000, 16, 1152, 27, 4304, 1152}, 16},
      {"ViT-B-16-SigLIP2-naflex", "naflexvit_base_patch16_siglip",
       {16, 256, 768, 12, 3072, true, 0, true}, {256000, 64, 768, 12, 3072, 768}, 12, 256},
  };
  for (const OpenClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The head count goes only into the options, since reference_text builds no shape from it.
    CheckpointOptions options{.text = {.vocab_size = c.text.V,
                                       .max_position_embeddings = c.text.L,
                                       .hidden_size = c.text.W,
                                       .intermediate_size = c.text.Ht,
                                       .num_hidden_layers = c.text.layers,
                                       .num_attention_heads = c.text_heads,
                                       .projection_size = c.text.E},
                              .format = CheckpointFormat::open_clip};
    options.layouts.architecture = c.architecture;
    options.layouts.config_image_size = c.config_image_size;
    if (c.text.projection == Projection::none) options.layouts.text_projection = TextProjection::none;
    const auto written = write_model_directory(dir.path(), Geometry::tiny(), options);
    ASSERT_TRUE(written.has_value()) << written.error();

    // The open_clip layout writes its own open_clip_config.json and no config.json.
    EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
    const std::string config = read_file(dir / "open_clip_config.json");
    EXPECT_TRUE(contains(config, "\"timm_model_name\": \"" + c.architecture + "\"")) << config;
    EXPECT_TRUE(contains(config, "\"embed_dim\": " + std::to_string(c.text.E) + ",")) << config;
    EXPECT_TRUE(contains(config, "\"context_length\": " + std::to_string(c.text.L) + ","));
    EXPECT_TRUE(contains(config, "\"init_logit_bias\": -10"));
    // proj_type none is written exactly when the text tower has no projection.
    EXPECT_EQ(contains(config, "\"proj_type\": \"none\""), c.text.projection == Projection::none);
    // The text MLP ratio as published: 3.7362 for the 1152-wide towers.
    EXPECT_EQ(contains(config, "\"mlp_ratio\": 3.7362,"), c.text.W == 1152) << config;

    const Inventory tensors = header_shapes(dir / "open_clip_model.safetensors");
    Inventory expected = reference_trunk("visual.trunk.", c.trunk);
    merge(expected, reference_text("text.", c.text));
    // The two logit scalars have empty shapes.
    expected["logit_scale"] = {};
    expected["logit_bias"] = {};
    EXPECT_EQ(differences(tensors, expected), "");
    const std::uint64_t text_count = c.text.projection == Projection::none ? 4 : 6;
    // For b16 the tensor count is the trunk's 12 * 12 + 18 = 162, the text's 12 * 12 + 6 = 150 (4
    // instead of 6 without a projection), plus the 2 scalars, making 314.
    EXPECT_EQ(tensors.size(), (12 * c.trunk.depth + 18) + (12 * c.text.layers + text_count) + 2);
    if (!c.trunk.naflex) {
      EXPECT_EQ(parameters(tensors, "visual.trunk."), trunk_parameters(c.trunk));
    }
  }
}

TEST(OpenClipCheckpoint, ScalarsTextProjectionAndConfigKeys) {
  TempDir dir;
  // Omitting model_cfg.text_cfg.tokenizer_kwargs removes the whole object, its canonicalize
  // setting included.
  CheckpointOptions options{.dtype = "F32",
                            .text = {.vocab_size = 64, .max_position_embeddings = 8},
                            .omit_keys = {"preprocess_cfg.resize_mode",
                                          "model_cfg.text_cfg.tokenizer_kwargs"},
                            .format = CheckpointFormat::open_clip};
  // model_args override the base geometry's trunk. Image 32 and patch 8 give (32 / 8)^2 = 16
  // positions of width 16, as the pos_embed check shows.
  options.layouts.model_args = {.img_size = 32, .patch_size = 8, .embed_dim = 16, .depth = 1,
                                .num_heads = 2};
  // The parameter projection drops the bias, so the config has no proj_bias. nonscalar_logit_scale
  // gives both scalars shape {1}.
  options.layouts.text_projection = TextProjection::parameter;
  options.layouts.nonscalar_logit_scale = true;
  ASSERT_TRUE(write_model_directory(dir.path(), Geometry::base(), options).has_value());
  const Inventory tensors = header_shapes(dir / "open_clip_model.safetensors");
  EXPECT_EQ(tensors.at("logit_scale"), Shape{1});
  EXPECT_EQ(tensors.at("logit_bias"), Shape{1});
  EXPECT_EQ(tensors.at("text.text_projection"), (Shape{16, 16}));
  EXPECT_FALSE(tensors.contains("text.text_projection.bias"));
  EXPECT_EQ(tensors.at("visual.trunk.pos_embed"), (Shape{1, 16, 16}));
  const std::string config = read_file(dir / "open_clip_config.json");
  EXPECT_TRUE(contains(config, "\"nonscalar_logit_scale\": true"));
  EXPECT_FALSE(contains(config, "proj_bias"));
  EXPECT_FALSE(contains(config, "resize_mode"));
  EXPECT_FALSE(contains(config, "canonicalize"));
  EXPECT_TRUE(contains(config, R"("timm_model_kwargs": {
        "img_size": 32,
        "patch_size": 8,
        "embed_dim": 16,
        "depth": 1,
        "num_heads": 2
      })")) << config;

  // plan_checkpoint builds the config text without writing files, and it refuses an omit key that
  // the open_clip config lacks.
  options.omit_keys = {"model_cfg.text_cfg.no_such_key"};
  EXPECT_EQ(plan_checkpoint(Geometry::tiny(), options).error(),
            R"(no open_clip_config.json key "model_cfg.text_cfg.no_such_key" to leave out)");
}

// The configuration of ViT-B-16-SigLIP as open_clip publishes it, with
// the preprocessing open_clip's pretrained table gives SigLIP.
TEST(OpenClipCheckpoint, BaseConfigurationInFull) {
  // With tiny geometry and no architecture given, the plan still describes ViT-B-16-SigLIP: width
  // 768, image 224 and a custom text tower.
  CheckpointOptions options{.text = {.vocab_size = 32000, .max_position_embeddings = 64},
                            .format = CheckpointFormat::open_clip};
  const auto plan = plan_checkpoint(Geometry::tiny(), options);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->config_file, "open_clip_config.json");
  EXPECT_EQ(plan->config, R"({
  "model_cfg": {
    "embed_dim": 768,
    "init_logit_bias": -10,
    "custom_text": true,
    "vision_cfg": {
      "image_size": 224,
      "timm_model_name": "vit_base_patch16_siglip_224",
      "timm_model_pretrained": false,
      "timm_pool": "map",
      "timm_proj": "none"
    },
    "text_cfg": {
      "context_length": 64,
      "vocab_size": 32000,
      "hf_tokenizer_name": "timm/ViT-B-16-SigLIP",
      "tokenizer_kwargs": {
        "clean": "canonicalize"
      },
      "width": 768,
      "heads": 12,
      "layers": 12,
      "no_causal_mask": true,
      "proj_bias": true,
      "pool_type": "last",
      "norm_kwargs": {
        "eps": 1e-06
      }
    }
  },
  "preprocess_cfg": {
    "mean": [0.5, 0.5, 0.5],
    "std": [0.5, 0.5, 0.5],
    "interpolation": "bicubic",
    "resize_mode": "squash"
  }
}
)");
}

struct TimmCase {
  std::string name;  // hub id
  std::string architecture;
  Trunk trunk;
  // Empty args mean the config has no model_args object.
  TimmModelArgs args{};
  // A classifier size, set only for the fine-tuned cases.
  std::optional<std::uint64_t> classes{};
};

// timm names carry no prefix, so the reference trunk is built with an empty one. Each trunk's N
// follows its name: 448 / 14 = 32 gives 1024, and 256 / 32 = 8 gives 64.
TEST(TimmCheckpoint, PublishedArchitecturesReadBackAsTheFormulasSay) {
  const std::vector<TimmCase> cases = {
      {"vit_base_patch16_siglip_224.webli", "vit_base_patch16_siglip_224",
       {16, 196, 768, 12, 3072}},
      {"vit_so400m_patch14_siglip_384.webli", "vit_so400m_patch14_siglip_384",
       {14, 729, 1152, 27, 4304}},
      {"vit_base_patch32_siglip_256.v2_webli", "vit_base_patch32_siglip_256",
       {32, 64, 768, 12, 3072}},
      {"vit_so400m_patch14_siglip_gap_448.pali_mix", "vit_so400m_patch14_siglip_gap_448",
       {14, 1024, 1152, 27, 4304, false}},
      {"vit_giantopt_patch16_siglip_gap_384.v2_webli", "vit_giantopt_patch16_siglip_gap_384",
       {16, 576, 1536, 40, 6144, false}},
      {"vit_so400m_patch14_siglip_378.webli_ft_in1k", "vit_so400m_patch14_siglip_378",
       {14, 729, 1152, 27, 4304, true, 1000}, {}, 1000},
      {"vit_so400m_patch14_siglip_gap_378.webli_ft_in1k", "vit_so400m_patch14_siglip_gap_378",
       {14, 729, 1152, 27, 4304, false, 1000}, {}, 1000},
      {"naflexvit_base_patch16_siglip.v2_webli", "naflexvit_base_patch16_siglip",
       {16, 256, 768, 12, 3072, true, 0, true}},
      {"naflexvit_so400m_patch16_siglip.v2_webli", "naflexvit_so400m_patch16_siglip",
       {16, 256, 1152, 27, 4304, true, 0, true}},
      // A recent export whose model_args set another image size.
      {"vit_base_patch16_siglip_224 at 256", "vit_base_patch16_siglip_224",
       {16, 256, 768, 12, 3072}, {.img_size = 256}},
      // Pooling overridden: the attention pool goes.
      {"vit_base_patch16_siglip_224 pooled by avg", "vit_base_patch16_siglip_224",
       {16, 196, 768, 12, 3072, false}, {.global_pool = TrunkPool::avg}},
  };
  for (const TimmCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    CheckpointOptions options{.format = CheckpointFormat::timm};
    options.layouts.architecture = c.architecture;
    options.layouts.model_args = c.args;
    options.layouts.num_classes = c.classes;
    const auto written = write_model_directory(dir.path(), Geometry::tiny(), options);
    ASSERT_TRUE(written.has_value()) << written.error();
    const Inventory tensors = header_shapes(dir / "model.safetensors");
    EXPECT_EQ(differences(tensors, reference_trunk("", c.trunk)), "");
    // The count is 5 for the embeddings and final norm without a pool or 18 with one, plus 2 for a
    // classifier. The gap_448 trunk, for example, has 12 * 27 + 5 = 329.
    EXPECT_EQ(tensors.size(), 12 * c.trunk.depth + (c.trunk.map ? 18 : 5) +
                                  (c.trunk.classes != 0 ? 2 : 0));
    // The formula leaves out classifier heads, so it is only compared when there is none.
    if (!c.trunk.naflex && c.trunk.classes == 0) {
      EXPECT_EQ(parameters(tensors), trunk_parameters(c.trunk));
    }

    const std::string config = read_file(dir / "config.json");
    EXPECT_TRUE(contains(config, "\"architecture\": \"" + c.architecture + "\"")) << config;
    EXPECT_FALSE(contains(config, "model_type"));
    EXPECT_TRUE(contains(config, "\"num_classes\": " + std::to_string(c.trunk.classes) + ","));
    EXPECT_TRUE(contains(config, "\"num_features\": " + std::to_string(c.trunk.D) + ","));
    // global_pool follows the pool the trunk gets, including when model_args override it to avg.
    EXPECT_TRUE(contains(config, std::string("\"global_pool\": ") +
                                     (c.trunk.map ? "\"map\"" : "\"avg\"")));
    EXPECT_EQ(contains(config, "\"model_args\""), !c.args.empty());
    EXPECT_TRUE(contains(config, c.trunk.naflex ? "\"first_conv\": \"embeds.proj\""
                                                : "\"first_conv\": \"patch_embed.proj\""));
  }
}

// Adding pretrained_cfg.tag writes the tag webli. input_size 384 comes from the architecture name.
TEST(TimmCheckpoint, ConfigurationAndItsLegacyForm) {
  CheckpointOptions options{.add_keys = {"pretrained_cfg.tag"}, .format = CheckpointFormat::timm};
  options.layouts.architecture = "vit_so400m_patch14_siglip_384";
  const auto plan = plan_checkpoint(Geometry::tiny(), options);
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->config, R"({
  "architecture": "vit_so400m_patch14_siglip_384",
  "num_classes": 0,
  "num_features": 1152,
  "global_pool": "map",
  "pretrained_cfg": {
    "tag": "webli",
    "custom_load": false,
    "input_size": [3, 384, 384],
    "fixed_input_size": true,
    "interpolation": "bicubic",
    "crop_pct": 0.9,
    "mean": [0.5, 0.5, 0.5],
    "std": [0.5, 0.5, 0.5],
    "num_classes": 0,
    "first_conv": "patch_embed.proj",
    "classifier": "head",
    "license": "apache-2.0"
  }
}
)");
  options.add_keys.clear();
  // The legacy form lifts the pretrained_cfg keys to the top level after model_args. An img_size
  // of 378 in model_args becomes the 378 square input_size.
  options.layouts.legacy_timm_config = true;
  options.layouts.model_args.img_size = 378;
  const auto legacy = plan_checkpoint(Geometry::tiny(), options);
  ASSERT_TRUE(legacy.has_value()) << legacy.error();
  EXPECT_FALSE(contains(legacy->config, "pretrained_cfg"));
  EXPECT_TRUE(contains(legacy->config, R"(  "model_args": {
    "img_size": 378
  },
  "custom_load": false,
  "input_size": [3, 378, 378],)")) << legacy->config;
}

// The vision tower has the same parameter count in all three formats: transformers under
// vision_model., open_clip under visual.trunk., and timm with no prefix and nothing else in the
// file. 92884224 is the base total traced in trunk_parameters.
TEST(LayoutCheckpoint, VisionParameterCountsAreTheSameInEveryLayout) {
  struct Case {
    Geometry geometry;
    std::string architecture;
    std::uint64_t parameters;
  };
  for (const Case& c : {Case{Geometry::base(), "vit_base_patch16_siglip_224", 92884224},
                        Case{Geometry::so400m(), "vit_so400m_patch14_siglip_384", 428225600}}) {
    SCOPED_TRACE(c.architecture);
    TempDir dir;
    // Default options give the transformers layout. text_tower adds the text weights, which the
    // vision_model. prefix keeps out of the count.
    const CheckpointOptions transformers{.text_tower = true};
    ASSERT_TRUE(write_model_directory(dir / "transformers", c.geometry, transformers).has_value());
    EXPECT_EQ(parameters(header_shapes(dir / "transformers/model.safetensors"), "vision_model."),
              c.parameters);
    CheckpointOptions open_clip{.format = CheckpointFormat::open_clip};
    open_clip.layouts.architecture = c.architecture;
    ASSERT_TRUE(write_model_directory(dir / "open_clip", c.geometry, open_clip).has_value());
    EXPECT_EQ(
        parameters(header_shapes(dir / "open_clip/open_clip_model.safetensors"), "visual.trunk."),
        c.parameters);
    CheckpointOptions timm{.format = CheckpointFormat::timm};
    timm.layouts.architecture = c.architecture;
    ASSERT_TRUE(write_model_directory(dir / "timm", c.geometry, timm).has_value());
    EXPECT_EQ(parameters(header_shapes(dir / "timm/model.safetensors")), c.parameters);
  }
}

// CLIP checkpoints are told apart by features SigLIP lacks: a class embedding, a bias-free patch
// kernel, a pre-norm, bias-free projections, and no logit_bias or attention-pool probe.
TEST(ClipCheckpoint, TellTalesInTheThreeForms) {
  TempDir dir;
  // transformers: the whole model, then the vision tower alone.
  ASSERT_TRUE(write_model_directory(dir / "clip", Geometry::base(),
                                    {.text_tower = true, .clip = true})
                  .has_value());
  const std::string config = read_file(dir / "clip/config.json");
  EXPECT_TRUE(contains(config, "\"model_type\": \"clip\""));
  EXPECT_TRUE(contains(config, "\"model_type\": \"clip_vision_model\""));
  EXPECT_TRUE(contains(config, "\"CLIPModel\""));
  Inventory tensors = header_shapes(dir / "clip/model.safetensors");
  EXPECT_EQ(tensors.at("vision_model.embeddings.class_embedding"), Shape{768});
  EXPECT_EQ(tensors.at("vision_model.embeddings.patch_embedding.weight"), (Shape{768, 3, 16, 16}));
  EXPECT_FALSE(tensors.contains("vision_model.embeddings.patch_embedding.bias"));
  // 197 rows: (224 / 16)^2 = 196 patches plus the class token.
  EXPECT_EQ(tensors.at("vision_model.embeddings.position_embedding.weight"), (Shape{197, 768}));
  EXPECT_EQ(tensors.at("vision_model.pre_layrnorm.weight"), Shape{768});
  EXPECT_EQ(tensors.at("visual_projection.weight"), (Shape{768, 768}));
  EXPECT_EQ(tensors.at("text_projection.weight"), (Shape{768, 768}));
  EXPECT_FALSE(tensors.contains("visual_projection.bias"));
  EXPECT_EQ(tensors.at("logit_scale"), Shape{});
  EXPECT_FALSE(tensors.contains("logit_bias"));
  EXPECT_FALSE(tensors.contains("vision_model.head.probe"));

  // Older CLIP saves hold the position_ids buffer, one row longer than SigLIP's.
  ASSERT_TRUE(write_model_directory(dir / "clip-vision", Geometry::tiny(),
                                    {.layout = ConfigLayout::siglip_vision_model,
                                     .position_ids = true,
                                     .clip = true})
                  .has_value());
  EXPECT_TRUE(contains(read_file(dir / "clip-vision/config.json"),
                       "\"model_type\": \"clip_vision_model\""));
  tensors = header_shapes(dir / "clip-vision/model.safetensors");
  // Tiny gives (32 / 8)^2 = 16 patches plus the class token, 17 rows, so position_ids is {1, 17}.
  // The vision-only layout has no logit_scale.
  EXPECT_EQ(tensors.at("vision_model.embeddings.position_embedding.weight"), (Shape{17, 16}));
  EXPECT_EQ(tensors.at("vision_model.embeddings.position_ids"), (Shape{1, 17}));
  EXPECT_FALSE(tensors.contains("logit_scale"));

  // open_clip's native tower, text at the top level.
  CheckpointOptions open_clip{.format = CheckpointFormat::open_clip, .clip = true};
  // Width 768 comes from the default architecture despite the tiny geometry. projection_size 512
  // sets the second dimension of both visual.proj and text_projection.
  open_clip.text.projection_size = 512;
  ASSERT_TRUE(write_model_directory(dir / "open_clip", Geometry::tiny(), open_clip).has_value());
  tensors = header_shapes(dir / "open_clip/open_clip_model.safetensors");
  EXPECT_EQ(tensors.at("visual.class_embedding"), Shape{768});
  EXPECT_EQ(tensors.at("visual.positional_embedding"), (Shape{197, 768}));
  EXPECT_EQ(tensors.at("visual.conv1.weight"), (Shape{768, 3, 16, 16}));
  EXPECT_EQ(tensors.at("visual.ln_pre.weight"), Shape{768});
  EXPECT_EQ(tensors.at("visual.proj"), (Shape{768, 512}));
  EXPECT_EQ(tensors.at("text_projection"), (Shape{768, 512}));
  EXPECT_TRUE(tensors.contains("token_embedding.weight"));
  EXPECT_FALSE(tensors.contains("logit_bias"));
  // The CLIP text tower sits at the top level, so the config has no custom_text key.
  EXPECT_FALSE(contains(read_file(dir / "open_clip/open_clip_config.json"), "custom_text"));

  // timm's CLIP tower: class token, pre-norm, the projection as its head.
  CheckpointOptions timm{.format = CheckpointFormat::timm, .clip = true};
  // The large patch-14 CLIP trunk is 1024 wide with (224 / 14)^2 + 1 = 257 positions, and its head
  // projects 1024 down to 768.
  timm.layouts.architecture = "vit_large_patch14_clip_224";
  ASSERT_TRUE(write_model_directory(dir / "timm", Geometry::tiny(), timm).has_value());
  tensors = header_shapes(dir / "timm/model.safetensors");
  EXPECT_EQ(tensors.at("cls_token"), (Shape{1, 1, 1024}));
  EXPECT_EQ(tensors.at("pos_embed"), (Shape{1, 257, 1024}));
  EXPECT_EQ(tensors.at("norm_pre.weight"), Shape{1024});
  EXPECT_FALSE(tensors.contains("patch_embed.proj.bias"));
  EXPECT_EQ(tensors.at("head.weight"), (Shape{768, 1024}));
  EXPECT_TRUE(contains(read_file(dir / "timm/config.json"), "\"global_pool\": \"token\""));
}

TEST(LayoutCheckpoint, PickleFilesAreAFewBytesOfATorchArchive) {
  TempDir dir;
  // PickleFiles::only keeps config.json but replaces model.safetensors with pytorch_model.bin,
  // which holds pickle_file_bytes().
  ASSERT_TRUE(write_model_directory(dir / "only", Geometry::tiny(), {.pickle = PickleFiles::only})
                  .has_value());
  EXPECT_TRUE(std::filesystem::exists(dir / "only/config.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "only/model.safetensors"));
  const std::string bytes = read_file(dir / "only/pytorch_model.bin");
  EXPECT_EQ(bytes, pickle_file_bytes());
  EXPECT_TRUE(bytes.starts_with("PK\x03\x04"));
  EXPECT_TRUE(contains(bytes, "archive/data.pkl\x80\x02"));

  // PickleFiles::too writes the pickle file beside the safetensors one, named after the layout's
  // weight file.
  ASSERT_TRUE(write_model_directory(dir / "too", Geometry::tiny(),
                                    {.format = CheckpointFormat::open_clip,
                                     .pickle = PickleFiles::too})
                  .has_value());
  EXPECT_TRUE(std::filesystem::exists(dir / "too/open_clip_model.safetensors"));
  EXPECT_EQ(read_file(dir / "too/open_clip_pytorch_model.bin"), pickle_file_bytes());
}

TEST(LayoutCheckpoint, RefusesWhatTheLayoutCannotHold) {
  // Returns the plan's error message, or accepted when the plan succeeds, so each case reads as
  // one comparison.
  const auto refused = [](CheckpointOptions options) {
    const auto plan = plan_checkpoint(Geometry::tiny(), options);
    return plan ? std::string("accepted") : plan.error();
  };
  CheckpointOptions unknown{.format = CheckpointFormat::timm};
  unknown.layouts.architecture = "vit_base_patch16_clip_225";
  EXPECT_EQ(refused(unknown), R"(unknown timm architecture "vit_base_patch16_clip_225")");
  // The architecture family must match the clip flag, and the mismatch is refused in both
  // directions.
  CheckpointOptions mismatch{.format = CheckpointFormat::timm, .clip = true};
  mismatch.layouts.architecture = "vit_base_patch16_siglip_224";
  EXPECT_EQ(refused(mismatch),
            R"(a CLIP checkpoint needs a CLIP architecture, not "vit_base_patch16_siglip_224")");
  mismatch.clip = false;
  mismatch.layouts.architecture = "vit_base_patch16_clip_224";
  EXPECT_EQ(refused(mismatch),
            R"(a SigLIP checkpoint needs a SigLIP architecture, not "vit_base_patch16_clip_224")");
  EXPECT_EQ(refused({.text_tower = true, .format = CheckpointFormat::timm}),
            "the timm layout holds the image tower alone");
  EXPECT_EQ(refused({.shards = {.count = 2}, .format = CheckpointFormat::open_clip}),
            "the open_clip layout has one weight file");
  EXPECT_EQ(refused({.position_ids = true, .format = CheckpointFormat::open_clip}),
            "the open_clip layout has no position_ids buffers");
  EXPECT_EQ(refused({.layout = ConfigLayout::siglip2, .clip = true}), "CLIP has no SigLIP2 layout");
  CheckpointOptions classifier{.format = CheckpointFormat::open_clip};
  classifier.layouts.num_classes = 1000;
  EXPECT_EQ(refused(classifier), "an open_clip trunk has no classifier head");
  CheckpointOptions heads{.format = CheckpointFormat::timm};
  heads.layouts.model_args.num_heads = 5;
  // The width comes from the default base architecture: 768 % 5 = 3, so five heads cannot split
  // it.
  EXPECT_EQ(refused(heads), "width 768 is not a multiple of 5 heads");
  // Edits of the tensor list apply to every layout.
  EXPECT_EQ(refused({.omit = {"vision_model.head.probe"}, .format = CheckpointFormat::timm}),
            R"(no generated tensor "vision_model.head.probe" to omit)");
  EXPECT_EQ(refused({.omit = {"attn_pool.latent"}, .format = CheckpointFormat::timm}), "accepted");
}

}  // namespace
}  // namespace tolva
