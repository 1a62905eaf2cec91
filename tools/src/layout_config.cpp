/*
 * Builds the JSON text of open_clip_config.json and of a timm config.json from a vision trunk
 * description, the text tower's sizes and layout options. Each function assembles a JsonMember
 * tree in the files' fixed key order and writes some keys only when their value differs from a
 * fixed one, such as mlp_ratio 4.0 or head width 64. rendered() then checks the caller's omit and
 * add paths against the finished tree and pretty-prints it, so a bad path comes back as an error
 * instead of as output. open_clip_config_json chooses, by its clip flag, between a native CLIP
 * layout and a timm trunk with a SigLIP-style text tower built by siglip_text_cfg.
 */
#include "tolva/tools/layout_config.hpp"

#include "json_text.hpp"
#include "json_tree.hpp"

namespace tolva {
namespace {

using Members = std::vector<JsonMember>;

std::string number(std::uint64_t value) { return std::to_string(value); }

std::string boolean(bool value) { return value ? "true" : "false"; }

// half_mean is used both as the mean and as the std wherever the non-CLIP layouts need them.
constexpr std::string_view half_mean = "[0.5, 0.5, 0.5]";
constexpr std::string_view clip_mean = "[0.48145466, 0.4578275, 0.40821073]";
constexpr std::string_view clip_std = "[0.26862954, 0.26130258, 0.27577711]";

// Only the arguments that were set are written, always in this order. The callers test
// model_args.empty() first, so the key is left out rather than written as an empty object.
Members model_arg_members(const TimmModelArgs& args) {
  Members members;
  if (args.img_size) members.push_back(JsonMember::text("img_size", number(*args.img_size)));
  if (args.patch_size) members.push_back(JsonMember::text("patch_size", number(*args.patch_size)));
  if (args.embed_dim) members.push_back(JsonMember::text("embed_dim", number(*args.embed_dim)));
  if (args.depth) members.push_back(JsonMember::text("depth", number(*args.depth)));
  if (args.num_heads) members.push_back(JsonMember::text("num_heads", number(*args.num_heads)));
  // mlp_ratio is a floating value, so it goes through float_text rather than number.
  if (args.mlp_ratio) members.push_back(JsonMember::text("mlp_ratio", float_text(*args.mlp_ratio)));
  if (args.global_pool) {
    members.push_back(JsonMember::text("global_pool", json_quoted(pool_name(*args.global_pool))));
  }
  return members;
}

std::expected<std::string, std::string> rendered(const Members& members,
                                                 const LayoutConfigKeys& keys,
                                                 std::string_view file) {
  // Paths are checked against the full tree before rendering, because render_json on its own
  // silently ignores a path that matches nothing.
  if (auto checked = check_json_paths(members, keys.omit, keys.add, file); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return render_json(members, keys.omit, keys.add);
}

// In this text tower no_causal_mask and last-token pooling are always set. The projection decides
// one key: linear adds proj_bias, none sets proj_type "none", and parameter adds neither.
Members siglip_text_cfg(const TextSizes& t, const VisionTrunk& trunk, TextProjection projection) {
  Members text = {
      JsonMember::text("context_length", number(t.max_position_embeddings)),
      JsonMember::text("vocab_size", number(t.vocab_size)),
      // The Gemma tokenizer of SigLIP2 goes by an empty name.
      JsonMember::text("hf_tokenizer_name",
                       json_quoted(t.vocab_size == 256000 ? "" : "timm/ViT-B-16-SigLIP")),
      JsonMember::nested("tokenizer_kwargs", {JsonMember::text("clean", "\"canonicalize\"")}),
      JsonMember::text("width", number(t.hidden_size)),
      JsonMember::text("heads", number(t.num_attention_heads)),
      JsonMember::text("layers", number(t.num_hidden_layers)),
  };
  // Here the trunk's own ratio is passed to mlp_ratio_for as well, unlike the CLIP branch. The
  // result is written only when it is not 4.0.
  const double ratio = mlp_ratio_for(t.hidden_size, t.intermediate_size, trunk.mlp_ratio);
  if (ratio != 4.0) text.push_back(JsonMember::text("mlp_ratio", float_text(ratio)));
  text.push_back(JsonMember::text("no_causal_mask", "true"));
  if (projection == TextProjection::linear) text.push_back(JsonMember::text("proj_bias", "true"));
  if (projection == TextProjection::none) text.push_back(JsonMember::text("proj_type", "\"none\""));
  text.push_back(JsonMember::text("pool_type", "\"last\""));
  // The text 1e-06 is how Python's json module writes 1e-6.
  text.push_back(JsonMember::nested("norm_kwargs", {JsonMember::text("eps", "1e-06")}));
  // act_kwargs is written only for trunks that use the tanh approximation of GELU.
  if (trunk.tanh_gelu) {
    text.push_back(JsonMember::nested("act_kwargs", {JsonMember::text("approximate", "\"tanh\"")}));
  }
  return text;
}

}  // namespace

std::expected<std::string, std::string> open_clip_config_json(const VisionTrunk& trunk,
                                                              const TextSizes& t,
                                                              const LayoutOptions& options,
                                                              bool clip,
                                                              const LayoutConfigKeys& keys) {
  Members model;
  // The model's embed_dim is the text projection size in both branches, and it is always the first
  // member.
  model.push_back(JsonMember::text("embed_dim", number(t.projection_size)));
  Members preprocess;
  if (clip) {
    Members vision = {
        JsonMember::text("image_size",
                         number(options.config_image_size.value_or(trunk.image_size))),
        JsonMember::text("layers", number(trunk.depth)),
        JsonMember::text("width", number(trunk.hidden_size)),
        JsonMember::text("patch_size", number(trunk.patch_size)),
    };
    // Head width is the integer quotient of width by heads. For example, 768 over 12 heads gives
    // 64 and is left out, while 1152 over 16 gives 72 and is written.
    if (trunk.hidden_size / trunk.heads != 64) {
      vision.push_back(JsonMember::text("head_width", number(trunk.hidden_size / trunk.heads)));
    }
    if (trunk.mlp_ratio != 4.0) {
      vision.push_back(JsonMember::text("mlp_ratio", float_text(trunk.mlp_ratio)));
    }
    Members text = {
        JsonMember::text("context_length", number(t.max_position_embeddings)),
        JsonMember::text("vocab_size", number(t.vocab_size)),
        JsonMember::text("width", number(t.hidden_size)),
        JsonMember::text("heads", number(t.num_attention_heads)),
        JsonMember::text("layers", number(t.num_hidden_layers)),
    };
    // No trunk ratio is passed here; the text ratio depends on the text sizes alone.
    const double ratio = mlp_ratio_for(t.hidden_size, t.intermediate_size);
    if (ratio != 4.0) text.push_back(JsonMember::text("mlp_ratio", float_text(ratio)));
    model.push_back(JsonMember::nested("vision_cfg", std::move(vision)));
    model.push_back(JsonMember::nested("text_cfg", std::move(text)));
    preprocess = {JsonMember::text("mean", std::string(clip_mean)),
                  JsonMember::text("std", std::string(clip_std))};
  } else {
    // The timm branch always sets a logit bias of -10 and custom_text, and sets
    // nonscalar_logit_scale only when the options ask for it.
    model.push_back(JsonMember::text("init_logit_bias", "-10"));
    model.push_back(JsonMember::text("custom_text", "true"));
    if (options.nonscalar_logit_scale) {
      model.push_back(JsonMember::text("nonscalar_logit_scale", "true"));
    }
    Members vision = {
        JsonMember::text("image_size",
                         number(options.config_image_size.value_or(trunk.image_size))),
        JsonMember::text("timm_model_name", json_quoted(trunk.architecture)),
        JsonMember::text("timm_model_pretrained", "false"),
        JsonMember::text("timm_pool", json_quoted(pool_name(trunk.pool))),
        JsonMember::text("timm_proj", "\"none\""),
    };
    // timm_model_kwargs is written only when at least one model argument is set.
    if (!options.model_args.empty()) {
      vision.push_back(JsonMember::nested("timm_model_kwargs", model_arg_members(options.model_args)));
    }
    model.push_back(JsonMember::nested("vision_cfg", std::move(vision)));
    model.push_back(
        JsonMember::nested("text_cfg", siglip_text_cfg(t, trunk, options.text_projection)));
    preprocess = {JsonMember::text("mean", std::string(half_mean)),
                  JsonMember::text("std", std::string(half_mean)),
                  JsonMember::text("interpolation", "\"bicubic\""),
                  JsonMember::text("resize_mode", "\"squash\"")};
  }
  // Every omit or add path for this file starts with one of these two keys, for example
  // "model_cfg.text_cfg.width".
  const Members top = {JsonMember::nested("model_cfg", std::move(model)),
                       JsonMember::nested("preprocess_cfg", std::move(preprocess))};
  return rendered(top, keys, "open_clip_config.json");
}

std::expected<std::string, std::string> timm_config_json(const VisionTrunk& trunk,
                                                         const LayoutOptions& options,
                                                         const LayoutConfigKeys& keys) {
  // A trunk is treated as CLIP, as naflex, or as neither; the flags below select literal values by
  // these two cases.
  const bool clip = trunk.kind == TrunkKind::clip;
  const bool naflex = trunk.kind == TrunkKind::naflex;
  // input_size becomes [3, side, side]; for example, an image size of 224 gives [3, 224, 224].
  const std::string side = number(trunk.image_size);
  // tag, crop_mode and pool_size are on-request members. They are written only when keys.add names
  // them, as "pretrained_cfg.tag" or, in the legacy form, as plain "tag".
  Members pretrained = {
      JsonMember::text("tag", clip ? "\"openai\"" : "\"webli\"", true),
      JsonMember::text("custom_load", "false"),
      JsonMember::text("input_size", "[3, " + side + ", " + side + "]"),
      JsonMember::text("fixed_input_size", boolean(!naflex)),
      JsonMember::text("interpolation", "\"bicubic\""),
      JsonMember::text("crop_pct", naflex || clip ? "1.0" : "0.9"),
      JsonMember::text("crop_mode", "\"center\"", true),
      JsonMember::text("mean", std::string(clip ? clip_mean : half_mean)),
      JsonMember::text("std", std::string(clip ? clip_std : half_mean)),
      JsonMember::text("num_classes", number(trunk.num_classes)),
      JsonMember::text("pool_size", "null", true),
      JsonMember::text("first_conv", naflex ? "\"embeds.proj\"" : "\"patch_embed.proj\""),
      JsonMember::text("classifier", "\"head\""),
      JsonMember::text("license", clip ? "\"mit\"" : "\"apache-2.0\""),
  };
  Members top = {
      JsonMember::text("architecture", json_quoted(trunk.architecture)),
      JsonMember::text("num_classes", number(trunk.num_classes)),
      JsonMember::text("num_features", number(trunk.hidden_size)),
      JsonMember::text("global_pool", json_quoted(pool_name(trunk.pool))),
  };
  if (!options.model_args.empty()) {
    top.push_back(JsonMember::nested("model_args", model_arg_members(options.model_args)));
  }
  // Moving the pretrained members to the top level changes their paths, so omit and add paths must
  // match the form in use. num_classes is skipped because the top level already has it.
  if (options.legacy_timm_config) {
    // The legacy form: the pretrained fields beside the architecture.
    for (JsonMember& member : pretrained) {
      if (member.key != "num_classes") top.push_back(std::move(member));
    }
  } else {
    top.push_back(JsonMember::nested("pretrained_cfg", std::move(pretrained)));
  }
  return rendered(top, keys, "config.json");
}

}  // namespace tolva
