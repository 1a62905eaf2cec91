#include "tolva/models/checkpoint_validation.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <string>
#include <vector>

#include "tolva/models/fatal_error.hpp"
#include "tolva/models/siglip_layout.hpp"
#include "tolva/models/tensor_shape_text.hpp"

namespace tolva {
namespace {

constexpr const TowerLayout& kLayout = kSiglipVisionTower;

// One walk over the layout: the first failing lookup is kept and ends it.
// Each shape is worked out just before its lookup, so that a size that
// overflows ends the run where its lookup stands in the walk and not before.
class Walk {
 public:
  Walk(const RequireShape& require, const TowerGeometry& geometry) : require_(require), geometry_(geometry) {}

  std::uint64_t size(Dimension dimension) const {
    const auto size = dimension_size(dimension, geometry_);
    if (!size) fatal_error("attempt to multiply with overflow");
    return *size;
  }
  // Looks up every tensor of `patterns`, named as they are; false at the first failure.
  bool require_all(std::span<const TensorPattern> patterns) {
    for (const TensorPattern& pattern : patterns) {
      if (!require(pattern.name, pattern)) return false;
    }
    return true;
  }
  bool require(std::string_view name, const TensorPattern& pattern) {
    std::array<std::uint64_t, 4> sizes;
    for (std::size_t i = 0; i < pattern.rank; ++i) sizes[i] = size(pattern.shape[i]);
    return require(name, std::span(sizes.data(), pattern.rank));
  }
  bool require(std::string_view name, std::span<const std::uint64_t> sizes) {
    result_ = require_(name, sizes);
    return result_.has_value();
  }
  std::expected<void, ModelError> take() { return std::move(result_); }

 private:
  const RequireShape& require_;
  const TowerGeometry& geometry_;
  std::expected<void, ModelError> result_;
};

// Whether a pattern's shape takes a product, which may overflow.
constexpr bool takes_a_product(const TensorPattern& pattern) {
  return std::ranges::any_of(pattern.dimensions(), [](Dimension d) {
    return d == Dimension::tokens || d == Dimension::hidden_times_3 || d == Dimension::patch_elements;
  });
}

// The longest name of a layer's tensor, after the layer's prefix.
constexpr std::size_t longest_layer_tensor() {
  std::size_t longest = 0;
  for (const TensorPattern& pattern : kLayout.layer) longest = std::max(longest, pattern.name.size());
  return longest;
}

// "<layer prefix><layer>.<tensor>", written into one buffer: the layer's
// prefix once per layer, each tensor's name over the end of it, so that a
// walk of thousands of names allocates nothing.
class LayerNames {
 public:
  void start_layer(std::uint64_t layer) {
    const auto written = std::to_chars(buffer_.data() + kPrefix.size(), buffer_.data() + buffer_.size(), layer);
    *written.ptr = '.';
    prefix_size_ = static_cast<std::size_t>(written.ptr + 1 - buffer_.data());
  }
  // Valid until the next call. The length is a constant, so that the copy is a few moves.
  template <std::size_t Size>
  std::string_view of(const char* tensor) {
    static_assert(Size <= longest_layer_tensor());
    __builtin_memcpy(buffer_.data() + prefix_size_, tensor, Size);
    return std::string_view(buffer_.data(), prefix_size_ + Size);
  }

 private:
  static constexpr std::string_view kPrefix = kLayout.layer_prefix;
  // The prefix, up to 20 digits of a 64-bit layer number, the dot and a tensor name.
  using Buffer = std::array<char, kPrefix.size() + 20 + 1 + longest_layer_tensor()>;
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
  const TowerGeometry geometry{.hidden = c.hidden_size,
                               .intermediate = c.intermediate_size,
                               .layers = c.num_hidden_layers,
                               .channels = c.num_channels,
                               .patch = c.patch_size,
                               .grid = patch_grid(c)};
  Walk walk(require, geometry);
  // Worked out before any lookup, tested only after the embeddings: an empty
  // patch is told only of a file whose weight has the empty shape it implies.
  const std::uint64_t patch_elements = walk.size(Dimension::patch_elements);
  if (!walk.require_all(kLayout.embeddings)) return walk.take();
  if (patch_elements == 0) return std::unexpected(ModelError::invalid("patch projection is empty"));

  // A layer's shapes take no product that could overflow: they are worked
  // out once, and every layer's lookups are laid out at compile time.
  static_assert(std::ranges::none_of(kLayout.layer, takes_a_product));
  std::array<std::array<std::uint64_t, 4>, kLayout.layer.size()> layer_sizes;
  for (std::size_t i = 0; i < kLayout.layer.size(); ++i) {
    for (std::size_t d = 0; d < kLayout.layer[i].rank; ++d) layer_sizes[i][d] = walk.size(kLayout.layer[i].shape[d]);
  }
  const auto require_layer = [&]<std::size_t... I>(std::index_sequence<I...>, LayerNames& names) {
    return (walk.require(names.of<kLayout.layer[I].name.size()>(kLayout.layer[I].name.data()),
                         std::span<const std::uint64_t>(layer_sizes[I].data(), kLayout.layer[I].rank)) &&
            ...);
  };
  LayerNames names;
  for (std::uint64_t layer = 0; layer < geometry.layers; ++layer) {
    names.start_layer(layer);
    if (!require_layer(std::make_index_sequence<kLayout.layer.size()>(), names)) return walk.take();
  }
  if (!walk.require_all(kLayout.after_layers) || !walk.require_all(kLayout.pooling_head)) return walk.take();
  return {};
}

}  // namespace tolva
