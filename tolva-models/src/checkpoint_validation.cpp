#include "tolva/models/checkpoint_validation.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <string>
#include <vector>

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

// "vision_model.encoder.layers.<layer>.<tensor>", written into one buffer: the
// layer's prefix once per layer, each tensor's name over the end of it, so
// that a walk of thousands of names allocates nothing.
class LayerNames {
 public:
  void start_layer(std::uint64_t layer) {
    const auto written = std::to_chars(buffer_.data() + kPrefix.size(), buffer_.data() + buffer_.size(), layer);
    *written.ptr = '.';
    prefix_size_ = static_cast<std::size_t>(written.ptr + 1 - buffer_.data());
  }
  // Valid until the next call.
  template <std::size_t Size>
  std::string_view of(const char (&tensor)[Size]) {
    static_assert(Size - 1 <= kLongestTensor);
    std::copy(tensor, tensor + Size - 1, buffer_.data() + prefix_size_);
    return std::string_view(buffer_.data(), prefix_size_ + Size - 1);
  }

 private:
  static constexpr std::string_view kPrefix = "vision_model.encoder.layers.";
  static constexpr std::size_t kLongestTensor = std::string_view("self_attn.out_proj.weight").size();
  // The prefix, up to 20 digits of a 64-bit layer number, the dot and a tensor name.
  using Buffer = std::array<char, kPrefix.size() + 20 + 1 + kLongestTensor>;
  Buffer buffer_ = [] {
    Buffer buffer{};
    std::copy(kPrefix.begin(), kPrefix.end(), buffer.begin());
    return buffer;
  }();
  std::size_t prefix_size_ = 0;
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

std::expected<void, ModelError> compare_header_shape(std::string_view name, const TensorShape& observed,
                                                     std::span<const std::uint64_t> expected) {
  // Read in place; only a shape that differs is copied out, for its message.
  if (std::equal(observed.begin(), observed.end(), expected.begin(), expected.end())) return {};
  const std::vector<std::uint64_t> sizes(observed.begin(), observed.end());
  return compare_shape(name, sizes, expected);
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

  LayerNames names;
  for (std::uint64_t layer = 0; layer < c.num_hidden_layers && !walk.failed(); ++layer) {
    names.start_layer(layer);
    walk(names.of("layer_norm1.weight"), {h});
    walk(names.of("layer_norm1.bias"), {h});
    walk(names.of("layer_norm2.weight"), {h});
    walk(names.of("layer_norm2.bias"), {h});
    walk(names.of("self_attn.q_proj.weight"), {h, h});
    walk(names.of("self_attn.q_proj.bias"), {h});
    walk(names.of("self_attn.k_proj.weight"), {h, h});
    walk(names.of("self_attn.k_proj.bias"), {h});
    walk(names.of("self_attn.v_proj.weight"), {h, h});
    walk(names.of("self_attn.v_proj.bias"), {h});
    walk(names.of("self_attn.out_proj.weight"), {h, h});
    walk(names.of("self_attn.out_proj.bias"), {h});
    walk(names.of("mlp.fc1.weight"), {i, h});
    walk(names.of("mlp.fc1.bias"), {i});
    walk(names.of("mlp.fc2.weight"), {h, i});
    walk(names.of("mlp.fc2.bias"), {h});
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
