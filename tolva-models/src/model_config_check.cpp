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
  TowerRules(std::vector<Finding>& out, std::string prefix) : out_(out), prefix_(std::move(prefix)) {}

  std::string key(std::string_view name) const { return prefix_ + std::string(name); }

  void invalid(std::string_view name, std::string message) {
    Finding finding = Finding::of(FindingCode::config_invalid, std::move(message));
    finding.file = "config.json";
    finding.key = key(name);
    out_.push_back(std::move(finding));
  }

  void positive(std::string_view name, std::uint64_t value) {
    if (value == 0) invalid(name, key(name) + " is 0; every size must be positive");
  }

  void heads_divide(std::uint64_t hidden, std::uint64_t heads) {
    if (heads != 0 && hidden % heads != 0) {
      invalid("num_attention_heads", key("hidden_size") + " " + std::to_string(hidden) + " is not a multiple of " +
                                         key("num_attention_heads") + " " + std::to_string(heads));
    }
  }

 private:
  std::vector<Finding>& out_;
  std::string prefix_;
};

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
  const VisionTowerConfig& v = file.config.vision;
  TowerRules vision(findings, file.vision_key_prefix());
  vision.positive("hidden_size", v.hidden_size);
  vision.positive("intermediate_size", v.intermediate_size);
  vision.positive("num_hidden_layers", v.num_hidden_layers);
  vision.positive("num_attention_heads", v.num_attention_heads);
  vision.positive("num_channels", v.num_channels);
  if (v.image_size) vision.positive("image_size", *v.image_size);
  vision.positive("patch_size", v.patch_size);
  if (v.num_patches) vision.positive("num_patches", *v.num_patches);
  vision.heads_divide(v.hidden_size, v.num_attention_heads);
  if (v.image_size && *v.image_size != 0 && *v.image_size < v.patch_size) {
    vision.invalid("image_size", vision.key("image_size") + " " + std::to_string(*v.image_size) +
                                     " is smaller than " + vision.key("patch_size") + " " +
                                     std::to_string(v.patch_size));
  }
  if (v.num_patches && *v.num_patches != 0 && !is_square(*v.num_patches)) {
    vision.invalid("num_patches", vision.key("num_patches") + " " + std::to_string(*v.num_patches) +
                                      " is not a square number of patches");
  }

  if (file.config.text) {
    const TextTowerConfig& t = *file.config.text;
    TowerRules text(findings, std::string(ModelConfigFile::text_key_prefix()));
    text.positive("vocab_size", t.vocab_size);
    text.positive("hidden_size", t.hidden_size);
    text.positive("intermediate_size", t.intermediate_size);
    text.positive("num_hidden_layers", t.num_hidden_layers);
    text.positive("num_attention_heads", t.num_attention_heads);
    text.positive("max_position_embeddings", t.max_position_embeddings);
    text.positive("projection_size", t.projection_size);
    text.heads_divide(t.hidden_size, t.num_attention_heads);
  }
  return findings;
}

}  // namespace tolva
