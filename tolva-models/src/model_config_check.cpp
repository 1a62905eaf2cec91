/*
 * Checks a parsed model configuration for sizes that cannot build a model, and returns one
 * config_invalid finding per problem. TowerRules binds the output list, a tower's key prefix and
 * the file name, so each finding names the key as it is written in that file. The key names come
 * from a table chosen by the layout. The vision tower is checked only when its trunk is known, and
 * the text tower only when the config has one.
 */
#include "tolva/models/model_config_check.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

namespace tolva {
namespace {

// Findings about the keys of one tower, each key written with its prefix.
class TowerRules {
 public:
  // `file` is held as a view, so its text must outlive the rules; each finding takes its own copy.
  TowerRules(std::vector<Finding>& out, std::string prefix, std::string_view file)
      : out_(out), prefix_(std::move(prefix)), file_(file) {}

  // With prefix "vision_config." and name "hidden_size", this gives "vision_config.hidden_size".
  std::string key(std::string_view name) const { return prefix_ + std::string(name); }

  void invalid(std::string_view name, std::string message) { invalid_key(key(name), std::move(message)); }

  // Takes the whole key, for findings about keys outside the tower's prefix.
  void invalid_key(std::string full_key, std::string message) {
    Finding finding = Finding::of(FindingCode::config_invalid, std::move(message));
    finding.file = std::string(file_);
    finding.key = std::move(full_key);
    out_.push_back(std::move(finding));
  }

  // Sizes are unsigned, so zero is the one value refused here.
  void positive(std::string_view name, std::uint64_t value) {
    if (value == 0) invalid(name, key(name) + " is 0; every size must be positive");
  }

  // Zero heads is skipped: positive reports it, and the modulo would divide by zero. With 768 and
  // 12 heads nothing is found; with 770 and 12, the remainder 2 gives a finding on the heads key.
  void heads_divide(std::string_view hidden_name, std::uint64_t hidden, std::string_view heads_name,
                    std::uint64_t heads) {
    if (heads != 0 && hidden % heads != 0) {
      invalid(heads_name, key(hidden_name) + " " + std::to_string(hidden) + " is not a multiple of " +
                              key(heads_name) + " " + std::to_string(heads));
    }
  }

 private:
  std::vector<Finding>& out_;
  std::string prefix_;
  std::string_view file_;
};

// The names of a vision tower's keys in each library's files; timm's and
// open_clip's are the trunk's constructor arguments.
struct VisionKeyNames {
  // These are only names for keys in messages; the values come from the config's own fields
  // whatever the layout.
  std::string_view hidden, intermediate, layers, heads, channels, image, patch, patches;
};
constexpr VisionKeyNames kTransformersVisionKeys = {"hidden_size", "intermediate_size", "num_hidden_layers",
                                                    "num_attention_heads", "num_channels", "image_size",
                                                    "patch_size", "num_patches"};
constexpr VisionKeyNames kTimmVisionKeys = {"embed_dim", "mlp_ratio", "depth", "num_heads",
                                            "in_chans", "img_size", "patch_size", "num_patches"};

struct TextKeyNames {
  std::string_view vocabulary, hidden, intermediate, layers, heads, positions, projection;
};
constexpr TextKeyNames kTransformersTextKeys = {"vocab_size", "hidden_size", "intermediate_size",
                                                "num_hidden_layers", "num_attention_heads",
                                                "max_position_embeddings", "projection_size"};
constexpr TextKeyNames kOpenClipTextKeys = {"vocab_size", "width", "mlp_ratio", "layers",
                                            "heads", "context_length", "embed_dim"};

// Squares are compared in 128 bits, which no 64-bit root overflows. For n = 2^64 − 1, the double
// rounds up to 2^64, whose root 2^32 squares past n. The root is lowered to 2^32 − 1, whose square
// is 2^64 − 2^33 + 1, not n, so the result is false.
bool is_square(std::uint64_t n) {
  auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
  // The float root can be off by one either way near 2^64.
  while (root > 0 && static_cast<unsigned __int128>(root) * root > n) --root;
  while (static_cast<unsigned __int128>(root + 1) * (root + 1) <= n) ++root;
  return static_cast<unsigned __int128>(root) * root == n;
}

}  // namespace

std::vector<Finding> invalid_config_findings(const ModelConfigFile& file) {
  std::vector<Finding> findings;
  const ModelConfig& config = file.config;
  const VisionTowerConfig& v = config.vision;
  const bool transformers = config.layout == CheckpointLayout::transformers;
  // Every layout other than transformers uses the timm trunk names, so open_clip's vision keys are
  // named as timm's are.
  const VisionKeyNames& k = transformers ? kTransformersVisionKeys : kTimmVisionKeys;
  TowerRules vision(findings, file.vision_key_prefix(), file.file_name());
  // An architecture the table does not know takes its geometry from the weights.
  if (file.trunk_known) {
    vision.positive(k.hidden, v.hidden_size);
    vision.positive(k.intermediate, v.intermediate_size);
    vision.positive(k.layers, v.num_hidden_layers);
    vision.positive(k.heads, v.num_attention_heads);
    vision.positive(k.channels, v.num_channels);
    // image_size and num_patches are optional, and each is checked only when set.
    if (v.image_size) vision.positive(k.image, *v.image_size);
    vision.positive(k.patch, v.patch_size);
    if (v.num_patches) vision.positive(k.patches, *v.num_patches);
    vision.heads_divide(k.hidden, v.hidden_size, k.heads, v.num_attention_heads);
    // A zero is left to positive, so one bad value makes only one finding.
    if (v.image_size && *v.image_size != 0 && *v.image_size < v.patch_size) {
      vision.invalid(k.image, vision.key(k.image) + " " + std::to_string(*v.image_size) + " is smaller than " +
                                  vision.key(k.patch) + " " + std::to_string(v.patch_size));
    }
    // 196 = 14 × 14 passes; 200 gives a finding.
    if (v.num_patches && *v.num_patches != 0 && !is_square(*v.num_patches)) {
      vision.invalid(k.patches, vision.key(k.patches) + " " + std::to_string(*v.num_patches) +
                                    " is not a square number of patches");
    }
    // open_clip builds the trunk at its architecture's size, whatever vision_cfg says.
    if (file.stated_image_size && v.image_size && *file.stated_image_size != *v.image_size) {
      // Written as a full key, because the vision prefix for open_clip points into
      // timm_model_kwargs, not at vision_cfg.
      vision.invalid_key("model_cfg.vision_cfg.image_size",
                         "model_cfg.vision_cfg.image_size " + std::to_string(*file.stated_image_size) +
                             " disagrees with the image size " + std::to_string(*v.image_size) + " of " +
                             config.trunk_architecture.value_or("the trunk") +
                             ", at which open_clip builds the vision tower");
    }
  }

  if (config.text) {
    const TextTowerConfig& t = *config.text;
    const bool open_clip = config.layout == CheckpointLayout::open_clip;
    const TextKeyNames& n = open_clip ? kOpenClipTextKeys : kTransformersTextKeys;
    TowerRules text(findings, std::string(file.text_key_prefix()), file.file_name());
    text.positive(n.vocabulary, t.vocab_size);
    text.positive(n.hidden, t.hidden_size);
    text.positive(n.intermediate, t.intermediate_size);
    text.positive(n.layers, t.num_hidden_layers);
    text.positive(n.heads, t.num_attention_heads);
    text.positive(n.positions, t.max_position_embeddings);
    if (open_clip) {
      // In open_clip, embed_dim matters only when a projection is used, so a zero is reported only
      // then; transformers always needs a positive projection_size.
      if (t.projection != TextProjectionForm::none && t.projection_size == 0) {
        text.invalid_key("model_cfg.embed_dim", "model_cfg.embed_dim is 0; every size must be positive");
      }
    } else {
      text.positive(n.projection, t.projection_size);
    }
    text.heads_divide(n.hidden, t.hidden_size, n.heads, t.num_attention_heads);
  }
  return findings;
}

}  // namespace tolva
