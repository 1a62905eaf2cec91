#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tolva/tools/checkpoint_format.hpp"
#include "tolva/tools/geometry.hpp"
#include "tolva/tools/timm_architecture.hpp"

namespace tolva {

// Keys are named by their dotted path ("model_cfg.text_cfg.width",
// "pretrained_cfg.crop_pct"); omitted keys are left out, added ones are
// keys written only on request. Unknown paths are refused.
struct LayoutConfigKeys {
  std::vector<std::string> omit{};
  std::vector<std::string> add{};
};

// open_clip_config.json: "model_cfg" (embed_dim = the projection width,
// init_logit_bias -10, custom_text, vision_cfg naming the timm trunk with
// timm_pool and timm_proj "none", text_cfg of the text sizes with SigLIP's
// no_causal_mask, pool_type "last", projection keys) and "preprocess_cfg"
// (mean and std 0.5, bicubic, squash). Overrides of the trunk's
// architecture go to vision_cfg.timm_model_kwargs, which only this writer's
// small fixtures use. With `clip`: a native CLIP vision_cfg (width, layers,
// patch_size) and text_cfg, no logit bias, OpenAI's mean and std.
std::expected<std::string, std::string> open_clip_config_json(const VisionTrunk& trunk,
                                                              const TextSizes& text,
                                                              const LayoutOptions& options,
                                                              bool clip,
                                                              const LayoutConfigKeys& keys = {});

// timm's config.json: architecture, num_classes, num_features, global_pool,
// model_args (only with overrides) and pretrained_cfg; the legacy form
// carries the pretrained fields at the top level instead. On request:
// pretrained_cfg.tag, .crop_mode and a null .pool_size.
std::expected<std::string, std::string> timm_config_json(const VisionTrunk& trunk,
                                                         const LayoutOptions& options,
                                                         const LayoutConfigKeys& keys = {});

}  // namespace tolva
