// The readers of open_clip_config.json and timm's config.json: a table of
// inputs and what each reads (geometry, defaults, the configuration's own
// findings) or why it refuses.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tolva/models/model_config_check.hpp"
#include "tolva/models/model_config_file.hpp"

namespace tolva {
namespace {

// Views the text's characters as bytes without copying, so the span is usable only while the
// string it came from lives; each case's input outlives the read it is passed to.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One line of everything read: layout, architecture, trunk, the vision
// sizes (hidden, MLP, layers, heads, image or patches, patch, head,
// classes), the text sizes (vocabulary, width, MLP, layers, heads,
// positions, projection and its form), the defaults and the findings.
std::string summary(const std::expected<ModelConfigFile, ModelConfigError>& read, std::string_view file) {
  if (!read) {
    // The finding is made for the file name given, which is why the timm rows pass "config.json"
    // and the open_clip rows "open_clip_config.json".
    const Finding finding = model_config_finding(read.error(), file);
    // A refusal becomes one line: the code name, then the key in brackets, then the message. The
    // key is empty when the finding names none, as the JSON errors below show with "[]".
    return "refused " + std::string(finding.code_name()) + " [" + finding.key.value_or("") + "] " + finding.message;
  }
  // On success the vision sizes come first. The image size and the patch count print only when
  // set, so a NaFlex tower shows "patches 256" and no "img". Pooling prints "map" when use_head is
  // set and "avg" otherwise, and classes print only when nonzero. An unrecognised trunk is marked
  // "(unknown)", and an absent trunk name prints "-".
  const ModelConfig& c = read->config;
  const VisionTowerConfig& v = c.vision;
  std::string text = std::string(layout_name(c.layout)) + " " + std::string(architecture_name(c.architecture)) + " " +
                     c.trunk_architecture.value_or("-") + (read->trunk_known ? "" : " (unknown)") + ": D " +
                     std::to_string(v.hidden_size) + " H " + std::to_string(v.intermediate_size) + " L " +
                     std::to_string(v.num_hidden_layers) + " heads " + std::to_string(v.num_attention_heads) +
                     (v.image_size ? " img " + std::to_string(*v.image_size) : "") +
                     (v.num_patches ? " patches " + std::to_string(*v.num_patches) : "") + " P " +
                     std::to_string(v.patch_size) + (v.use_head ? " map" : " avg") +
                     (v.num_classes ? " classes " + std::to_string(v.num_classes) : "");
  // Only the open_clip reads below carry a text tower, so the timm lines end after the vision part
  // or with their defaults.
  if (c.text) {
    const TextTowerConfig& t = *c.text;
    // The projection's form is looked up by its integer value, so these names have to keep the
    // order of the enumerators they stand for.
    static constexpr std::string_view forms[] = {"linear", "bare", "none"};
    text += " | V " + std::to_string(t.vocab_size) + " W " + std::to_string(t.hidden_size) + " Ht " +
            std::to_string(t.intermediate_size) + " layers " + std::to_string(t.num_hidden_layers) + " heads " +
            std::to_string(t.num_attention_heads) + " L " + std::to_string(t.max_position_embeddings) + " E " +
            std::to_string(t.projection_size) + " " + std::string(forms[static_cast<int>(t.projection)]) +
            (c.logit_bias ? " bias" : " no bias");
  }
  // Defaults follow in the order the reader recorded them, each as key=value, for example
  // model_cfg.text_cfg.mlp_ratio=4.0.
  for (const DefaultedKey& d : read->defaults) text += " ; " + d.key + "=" + d.value;
  // A read can succeed and still carry several invalid keys: each finding is appended with its key
  // and message after the defaults.
  for (const Finding& finding : invalid_config_findings(*read)) {
    text += " ; " + std::string(finding.code_name()) + " [" + *finding.key + "] " + finding.message;
  }
  return text;
}

// One row of the table: a label for failure traces, the JSON text to read, and the whole summary
// line expected from it.
struct Case {
  std::string name;
  std::string input;
  std::string expected;
};

// The text MLP width is width times mlp_ratio: 1152 × 3.7362 ≈ 4304.1 is read as 4304, and 512 ×
// the default 4.0 = 2048. The projection width is embed_dim, and "bias" follows init_logit_bias.
// The projection is "linear" with proj_bias true, "bare" with it false, and "none" for proj_type
// none.
TEST(LayoutConfigFile, OpenClipConfigurations) {
  // Zero overrides are kept as written, while an image size that disagrees with the architecture
  // gives way to the architecture's 224. Each such value is reported as a finding rather than
  // refused. The refusals here come from a missing or non-SigLIP tower, a missing embed_dim, or
  // bad JSON. With the trunk unknown, its sizes stay 0 apart from overrides and draw no finding.
  const std::vector<Case> cases = {
      {"ViT-B-16-SigLIP as published",
       R"({"model_cfg": {"embed_dim": 768, "init_logit_bias": -10, "custom_text": true,
           "vision_cfg": {"image_size": 224, "timm_model_name": "vit_base_patch16_siglip_224",
                          "timm_model_pretrained": false, "timm_pool": "map", "timm_proj": "none"},
           "text_cfg": {"context_length": 64, "vocab_size": 32000, "hf_tokenizer_name": "timm/ViT-B-16-SigLIP",
                        "tokenizer_kwargs": {"clean": "canonicalize"}, "width": 768, "heads": 12, "layers": 12,
                        "no_causal_mask": true, "proj_bias": true, "pool_type": "last", "norm_kwargs": {"eps": 1e-6}}},
           "preprocess_cfg": {"mean": [0.5, 0.5, 0.5], "std": [0.5, 0.5, 0.5]}})",
       "open_clip siglip vit_base_patch16_siglip_224: D 768 H 3072 L 12 heads 12 img 224 P 16 map | V 32000 W 768 "
       "Ht 3072 layers 12 heads 12 L 64 E 768 linear bias ; model_cfg.text_cfg.mlp_ratio=4.0"},
      {"so400m text MLP ratio, no projection, no logit bias",
       R"({"model_cfg": {"embed_dim": 1152, "custom_text": true,
           "vision_cfg": {"timm_model_name": "vit_so400m_patch16_siglip_256", "timm_pool": "map"},
           "text_cfg": {"context_length": 64, "vocab_size": 250000, "width": 1152, "heads": 16, "layers": 27,
                        "mlp_ratio": 3.7362, "proj_type": "none"}}})",
       "open_clip siglip vit_so400m_patch16_siglip_256: D 1152 H 4304 L 27 heads 16 img 256 P 16 map | V 250000 "
       "W 1152 Ht 4304 layers 27 heads 16 L 64 E 1152 none no bias ; model_cfg.text_cfg.proj_bias=false"},
      {"every text key left to open_clip's defaults; timm_pool too",
       R"({"model_cfg": {"embed_dim": 512, "custom_text": true, "init_logit_bias": -10,
           "vision_cfg": {"timm_model_name": "vit_base_patch16_siglip_gap_224"}}})",
       "open_clip siglip vit_base_patch16_siglip_gap_224: D 768 H 3072 L 12 heads 12 img 224 P 16 avg | V 49408 "
       "W 512 Ht 2048 layers 12 heads 8 L 77 E 512 bare bias ; model_cfg.vision_cfg.timm_pool=\"avg\" ; "
       "model_cfg.text_cfg.context_length=77 ; model_cfg.text_cfg.vocab_size=49408 ; model_cfg.text_cfg.width=512 ; "
       "model_cfg.text_cfg.heads=8 ; model_cfg.text_cfg.layers=12 ; model_cfg.text_cfg.mlp_ratio=4.0 ; "
       "model_cfg.text_cfg.proj_bias=false"},
      {"NaFlex: the image size picks the grid at run time only",
       R"({"model_cfg": {"embed_dim": 768, "custom_text": true, "vision_cfg": {"image_size": 256,
           "timm_model_name": "naflexvit_base_patch16_siglip", "timm_pool": "map"},
           "text_cfg": {"vocab_size": 256000, "width": 768, "heads": 12, "layers": 12, "context_length": 64,
                        "mlp_ratio": 4.0, "proj_bias": true}}})",
       "open_clip siglip2 naflexvit_base_patch16_siglip: D 768 H 3072 L 12 heads 12 patches 256 P 16 map | V 256000 "
       "W 768 Ht 3072 layers 12 heads 12 L 64 E 768 linear no bias"},
      {"an image size that is not the architecture's, overrides of zero",
       R"({"model_cfg": {"embed_dim": 0, "custom_text": true, "vision_cfg": {"image_size": 384,
           "timm_model_name": "vit_base_patch16_siglip_224", "timm_pool": "map",
           "timm_model_kwargs": {"depth": 0, "num_heads": 5}},
           "text_cfg": {"vocab_size": 8, "width": 8, "heads": 3, "layers": 1, "context_length": 4,
                        "mlp_ratio": 2.0, "proj_bias": true}}})",
       "open_clip siglip vit_base_patch16_siglip_224: D 768 H 3072 L 0 heads 5 img 224 P 16 map | V 8 W 8 Ht 16 "
       "layers 1 heads 3 L 4 E 0 linear no bias ; config-invalid [model_cfg.vision_cfg.timm_model_kwargs.depth] "
       "model_cfg.vision_cfg.timm_model_kwargs.depth is 0; every size must be positive ; config-invalid "
       "[model_cfg.vision_cfg.timm_model_kwargs.num_heads] model_cfg.vision_cfg.timm_model_kwargs.embed_dim 768 is "
       "not a multiple of model_cfg.vision_cfg.timm_model_kwargs.num_heads 5 ; config-invalid "
       "[model_cfg.vision_cfg.image_size] model_cfg.vision_cfg.image_size 384 disagrees with the image size 224 of "
       "vit_base_patch16_siglip_224, at which open_clip builds the vision tower ; config-invalid [model_cfg.embed_dim] "
       "model_cfg.embed_dim is 0; every size must be positive ; config-invalid [model_cfg.text_cfg.heads] "
       "model_cfg.text_cfg.width 8 is not a multiple of model_cfg.text_cfg.heads 3"},
      {"an architecture the table does not know",
       R"({"model_cfg": {"embed_dim": 16, "custom_text": true, "vision_cfg": {"timm_model_name": "vit_next",
           "timm_pool": "map", "timm_model_kwargs": {"embed_dim": 16}}, "text_cfg": {"width": 16, "heads": 4,
           "layers": 1, "vocab_size": 8, "context_length": 4, "mlp_ratio": 2.0, "proj_bias": true}}})",
       "open_clip siglip vit_next (unknown): D 16 H 0 L 0 heads 0 img 0 P 0 map | V 8 W 16 Ht 32 layers 1 heads 4 "
       "L 4 E 16 linear no bias"},
      {"no timm trunk", R"({"model_cfg": {"embed_dim": 512, "vision_cfg": {"width": 768, "layers": 12}}})",
       "refused config-model-type [model_cfg.vision_cfg.timm_model_name] open_clip_config.json names no timm vision "
       "tower (model_cfg.vision_cfg.timm_model_name): its vision tower is not a SigLIP one"},
      {"a CLIP text tower",
       R"({"model_cfg": {"embed_dim": 512, "vision_cfg": {"timm_model_name": "vit_base_patch16_siglip_224"}}})",
       "refused config-model-type [model_cfg.custom_text] model_cfg.custom_text is not true: the text tower is a "
       "CLIP one, at the top level, not SigLIP's under \"text.\""},
      {"a Hugging Face text tower",
       R"({"model_cfg": {"embed_dim": 512, "custom_text": true, "vision_cfg": {"timm_model_name": "x"},
           "text_cfg": {"hf_model_name": "xlm-roberta-large"}}})",
       "refused config-model-type [model_cfg.text_cfg.hf_model_name] model_cfg.text_cfg.hf_model_name "
       "\"xlm-roberta-large\" is a Hugging Face text tower, not a SigLIP one"},
      {"no embed_dim",
       R"({"model_cfg": {"custom_text": true, "vision_cfg": {"timm_model_name": "vit_base_patch16_siglip_224"}}})",
       "refused config-model-type [model_cfg.embed_dim] model_cfg.embed_dim is missing: open_clip needs the width of "
       "the embeddings"},
      {"a key twice", R"({"model_cfg": {"embed_dim": 1, "embed_dim": 2}})",
       "refused config-json [] Error(\"duplicate field `embed_dim`\", line: 1, column: 45)"},
      {"a size of the wrong type", "{\"model_cfg\": {\"embed_dim\": \"768\"}}",
       "refused config-json [] Error(\"invalid type: string \\\"768\\\", expected u64\", line: 1, column: 33)"},
  };
  // SCOPED_TRACE labels any failing comparison with the case name. Because the whole line is
  // compared, a change to any read value, default or finding message shows up here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(read_open_clip_config(bytes_of(c.input)), "open_clip_config.json"), c.expected);
  }
}

// model_args override pretrained_cfg: img 32 wins over 384, and H is 16 × 2.0 = 32. An absent
// num_classes is recorded as defaulted to 0. The NaFlex model shows patches 256 even with an input
// size of 384. With no global_pool, the known name yields "map" and the unknown one "avg".
TEST(LayoutConfigFile, TimmConfigurations) {
  const std::vector<Case> cases = {
      {"an image tower as timm writes it",
       R"({"architecture": "vit_so400m_patch14_siglip_384", "num_classes": 0, "num_features": 1152,
           "global_pool": "map", "pretrained_cfg": {"input_size": [3, 384, 384], "num_classes": 0,
           "first_conv": "patch_embed.proj", "classifier": "head"}})",
       "timm siglip-vision vit_so400m_patch14_siglip_384: D 1152 H 4304 L 27 heads 16 img 384 P 14 map"},
      {"a classifier, the image size of pretrained_cfg",
       R"({"architecture": "vit_so400m_patch14_siglip_gap_378", "num_classes": 1000, "global_pool": "avg",
           "pretrained_cfg": {"input_size": [3, 378, 378]}})",
       "timm siglip-vision vit_so400m_patch14_siglip_gap_378: D 1152 H 4304 L 27 heads 16 img 378 P 14 avg classes "
       "1000"},
      {"the legacy form: pretrained fields at the top level, num_classes among them",
       R"({"architecture": "vit_base_patch16_siglip_256", "input_size": [3, 256, 256], "num_classes": 0})",
       "timm siglip-vision vit_base_patch16_siglip_256: D 768 H 3072 L 12 heads 12 img 256 P 16 map"},
      {"model_args win over pretrained_cfg; num_classes left out",
       R"({"architecture": "vit_base_patch16_siglip_224", "model_args": {"img_size": 32, "patch_size": 8,
           "embed_dim": 16, "depth": 2, "num_heads": 4, "mlp_ratio": 2.0, "global_pool": "avg"},
           "pretrained_cfg": {"input_size": [3, 384, 384]}})",
       "timm siglip-vision vit_base_patch16_siglip_224: D 16 H 32 L 2 heads 4 img 32 P 8 avg ; num_classes=0"},
      {"NaFlexViT",
       R"({"architecture": "naflexvit_so400m_patch16_siglip", "num_classes": 0,
           "pretrained_cfg": {"input_size": [3, 384, 384]}})",
       "timm siglip2-vision naflexvit_so400m_patch16_siglip: D 1152 H 4304 L 27 heads 16 patches 256 P 16 map"},
      {"an unknown name, overrides of zero",
       R"({"architecture": "vit_next", "num_classes": 0, "model_args": {"patch_size": 0}})",
       "timm siglip-vision vit_next (unknown): D 0 H 0 L 0 heads 0 img 0 P 0 avg"},
      {"architecture not a string", R"({"architecture": null})",
       "refused config-model-type [architecture] config.json has \"architecture\" but not as a string naming a timm "
       "model"},
      {"input_size not a sequence", R"({"architecture": "x", "pretrained_cfg": {"input_size": 384}})",
       "refused config-json [] Error(\"invalid type: integer `384`, expected a sequence\", line: 1, column: 59)"},
  };
  // Each row goes through both the timm reader and the general config.json reader, and the two
  // must produce the identical line, refusals included.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(read_timm_config(bytes_of(c.input)), "config.json"), c.expected);
    // config.json's reader hands the file on.
    EXPECT_EQ(summary(read_model_config(bytes_of(c.input)), "config.json"), c.expected);
  }
}

}  // namespace
}  // namespace tolva
