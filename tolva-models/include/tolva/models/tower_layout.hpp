#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace tolva {

// A size that a tensor's shape is written in, read off a tower's geometry.
enum class Dimension : std::uint8_t {
  one,             // 1
  hidden,          // H, the tower's width
  intermediate,    // I, its MLP's hidden size
  channels,        // C, image channels
  patch,           // p, a patch's side
  tokens,          // positions: stated outright, or the square of the patch grid
  hidden_times_3,  // 3·H, rows of the attention-pooling head's packed input projection
  patch_elements,  // C·p², a patch flattened
  vocabulary,      // the text tower's vocabulary
  projection,      // the text tower's output width
  hidden_times_2,  // 2·H, rows of a packed key-value projection
  grid,            // the side of a square position grid stored as rows × columns
  classes,         // rows of a classifier head
};

// The sizes of one tower that its tensors' shapes are written in.
struct TowerGeometry {
  std::uint64_t hidden = 0;
  std::uint64_t intermediate = 0;
  std::uint64_t layers = 0;
  std::uint64_t channels = 0;
  std::uint64_t patch = 0;
  // Tokens: as the configuration states them (num_patches, max_position_embeddings),
  // or else the square of the patch grid, image_size / patch_size.
  std::uint64_t grid = 0;
  std::optional<std::uint64_t> tokens = std::nullopt;
  std::uint64_t vocabulary = 0;
  std::uint64_t projection = 0;
  std::uint64_t classes = 0;
};

// The size of `dimension` in `geometry`, or, when a product it takes
// overflows 64 bits, that product as messages spell it ("3 × hidden_size").
// Products are taken in the order of the formula (C·p² is p·p first), so the
// first overflow is the one named.
inline std::expected<std::uint64_t, std::string_view> dimension_size(Dimension dimension, const TowerGeometry& g) {
  std::uint64_t product = 0;
  switch (dimension) {
    case Dimension::one:
      return 1;
    case Dimension::hidden:
      return g.hidden;
    case Dimension::intermediate:
      return g.intermediate;
    case Dimension::channels:
      return g.channels;
    case Dimension::patch:
      return g.patch;
    case Dimension::tokens:
      if (g.tokens) return *g.tokens;
      if (__builtin_mul_overflow(g.grid, g.grid, &product)) return std::unexpected("(image_size / patch_size)²");
      return product;
    case Dimension::hidden_times_3:
      if (__builtin_mul_overflow(std::uint64_t{3}, g.hidden, &product)) return std::unexpected("3 × hidden_size");
      return product;
    case Dimension::patch_elements:
      if (__builtin_mul_overflow(g.patch, g.patch, &product)) return std::unexpected("patch_size²");
      if (__builtin_mul_overflow(g.channels, product, &product)) return std::unexpected("num_channels × patch_size²");
      return product;
    case Dimension::vocabulary:
      return g.vocabulary;
    case Dimension::projection:
      return g.projection;
    case Dimension::hidden_times_2:
      if (__builtin_mul_overflow(std::uint64_t{2}, g.hidden, &product)) return std::unexpected("2 × hidden_size");
      return product;
    case Dimension::grid:
      return g.grid;
    case Dimension::classes:
      return g.classes;
  }
  return 0;
}

// A tensor of a layout: its name (whole, or after a layer's prefix) and its
// shape, outermost first. Rank 0 is a scalar, which may also be stored as [1].
struct TensorPattern {
  std::string_view name;
  std::array<Dimension, 4> shape{};
  std::uint8_t rank = 0;

  constexpr TensorPattern(std::string_view tensor, std::initializer_list<Dimension> sizes)
      : name(tensor), rank(static_cast<std::uint8_t>(sizes.size())) {
    std::size_t at = 0;
    for (Dimension size : sizes) shape[at++] = size;
  }
  constexpr std::span<const Dimension> dimensions() const { return std::span(shape.data(), rank); }
};

// The tensors of one tower, in the order they are looked up: the
// embeddings, the tensors of each encoder layer in turn, the tensors after
// the layers, the attention-pooling head and the classifier head, each of
// the two when the tower has it.
struct TowerLayout {
  std::span<const TensorPattern> embeddings;
  // A layer's tensor is named by this prefix, the layer's number in decimal, "." and its pattern's name.
  std::string_view layer_prefix;
  std::span<const TensorPattern> layer;
  std::span<const TensorPattern> after_layers;
  std::span<const TensorPattern> pooling_head;
  std::span<const TensorPattern> classifier_head = {};
  // Put before every name of the tower, layers' included: the same tower
  // stored inside another model ("visual.trunk.").
  std::string_view name_prefix = {};

  // The tensors a tower of `layers` layers has, with its heads or without.
  std::uint64_t tensor_count(std::uint64_t layers, bool with_head, bool with_classifier = false) const {
    return embeddings.size() + layers * layer.size() + after_layers.size() + (with_head ? pooling_head.size() : 0) +
           (with_classifier ? classifier_head.size() : 0);
  }
};

}  // namespace tolva
