#include "tolva/models/checkpoint_validation.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "tolva/models/fatal_error.hpp"
#include "tolva/models/tensor_shape_text.hpp"

namespace tolva {
namespace {

// One walk: the first failing lookup is kept and every later one is skipped.
class Walk {
 public:
  explicit Walk(const RequireShape& require) : require_(require) {}

  void operator()(std::string_view name, std::initializer_list<std::uint64_t> expected) {
    if (!result_) return;
    result_ = require_(name, std::span(expected.begin(), expected.size()));
  }
  bool failed() const { return !result_; }
  std::expected<void, ModelError> take() { return std::move(result_); }

 private:
  const RequireShape& require_;
  std::expected<void, ModelError> result_;
};

}  // namespace

std::expected<void, ModelError> compare_shape(std::string_view name, std::span<const std::uint64_t> observed,
                                              std::span<const std::uint64_t> expected) {
  if (std::equal(observed.begin(), observed.end(), expected.begin(), expected.end())) return {};
  std::string text(name);
  text += " has shape ";
  append_shape_text(text, observed);
  text += ", expected ";
  append_shape_text(text, expected);
  return std::unexpected(ModelError::invalid(std::move(text)));
}

std::expected<void, ModelError> validate_vision_tower(const SiglipVisionConfig& c, const RequireShape& require) {
  if (c.image_size == 0 || c.patch_size == 0 || c.hidden_size == 0 || c.num_hidden_layers == 0 ||
      c.num_attention_heads == 0 || c.hidden_size % c.num_attention_heads != 0) {
    return std::unexpected(ModelError::invalid(
        "vision dimensions and layer counts must be positive and heads must divide hidden size"));
  }
  const std::uint64_t h = c.hidden_size;
  const std::uint64_t i = c.intermediate_size;
  const std::uint64_t p = c.patch_size;
  const std::uint64_t patch_elements = checked_mul(c.num_channels, checked_mul(p, p));

  Walk walk(require);
  walk("vision_model.embeddings.patch_embedding.weight", {h, c.num_channels, p, p});
  walk("vision_model.embeddings.patch_embedding.bias", {h});
  if (walk.failed()) return walk.take();
  walk("vision_model.embeddings.position_embedding.weight", {sequence_length(c), h});
  if (walk.failed()) return walk.take();
  if (patch_elements == 0) return std::unexpected(ModelError::invalid("patch projection is empty"));

  constexpr std::array<std::string_view, 2> kNorms = {"layer_norm1", "layer_norm2"};
  constexpr std::array<std::string_view, 4> kProjections = {"q_proj", "k_proj", "v_proj", "out_proj"};
  for (std::uint64_t layer = 0; layer < c.num_hidden_layers && !walk.failed(); ++layer) {
    const std::string prefix = "vision_model.encoder.layers." + std::to_string(layer);
    for (std::string_view norm : kNorms) {
      walk(prefix + "." + std::string(norm) + ".weight", {h});
      walk(prefix + "." + std::string(norm) + ".bias", {h});
    }
    for (std::string_view projection : kProjections) {
      walk(prefix + ".self_attn." + std::string(projection) + ".weight", {h, h});
      walk(prefix + ".self_attn." + std::string(projection) + ".bias", {h});
    }
    walk(prefix + ".mlp.fc1.weight", {i, h});
    walk(prefix + ".mlp.fc1.bias", {i});
    walk(prefix + ".mlp.fc2.weight", {h, i});
    walk(prefix + ".mlp.fc2.bias", {h});
  }

  walk("vision_model.post_layernorm.weight", {h});
  walk("vision_model.post_layernorm.bias", {h});
  walk("vision_model.head.probe", {1, 1, h});
  if (walk.failed()) return walk.take();
  // 3·H is computed right before each of its two uses.
  walk("vision_model.head.attention.in_proj_weight", {checked_mul(3, h), h});
  if (walk.failed()) return walk.take();
  walk("vision_model.head.attention.in_proj_bias", {checked_mul(3, h)});
  walk("vision_model.head.attention.out_proj.weight", {h, h});
  walk("vision_model.head.attention.out_proj.bias", {h});
  walk("vision_model.head.layernorm.weight", {h});
  walk("vision_model.head.layernorm.bias", {h});
  walk("vision_model.head.mlp.fc1.weight", {i, h});
  walk("vision_model.head.mlp.fc1.bias", {i});
  walk("vision_model.head.mlp.fc2.weight", {h, i});
  walk("vision_model.head.mlp.fc2.bias", {h});
  return walk.take();
}

}  // namespace tolva
