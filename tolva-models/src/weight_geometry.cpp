/*
 * Infers a checkpoint's model geometry from the shapes of its weight tensors alone, without
 * reading its configuration. infer_weight_geometry runs infer_vision and infer_text independently
 * over one WeightShapes source. GeometryProbes names the tensors and layer prefixes of a layout,
 * and GeometryHints brings counts from the configuration. Every inferred size carries its
 * WeightEvidence, the tensor name and shape it came from, so a caller can cite the tensor behind
 * each number. A tower with none of its tensors and no layers yields nothing; otherwise a field
 * stays empty when its tensor is absent or has another rank.
 */
#include "tolva/models/weight_geometry.hpp"

#include <charconv>
#include <cmath>

namespace tolva {
namespace {

std::optional<std::uint64_t> square_root(std::uint64_t n) {
  // The double estimate can be off by one for large n, so it is corrected down and then up with
  // 128-bit products, which no 64-bit root can overflow.
  auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
  while (root > 0 && static_cast<unsigned __int128>(root) * root > n) --root;
  while (static_cast<unsigned __int128>(root + 1) * (root + 1) <= n) ++root;
  // Only perfect squares give a root: 16 gives 4, while 15 settles on 3 and gives nothing because
  // 9 differs from 15.
  if (static_cast<unsigned __int128>(root) * root != n) return std::nullopt;
  return root;
}

// The named tensor's shape when the layout has such a tensor and a file holds it.
std::optional<WeightEvidence> look_up(const WeightShapes& weights, std::string_view name) {
  // An empty probe name means the layout has no such tensor, so nothing is looked up.
  if (name.empty()) return std::nullopt;
  auto shape = weights.shape(name);
  if (!shape) return std::nullopt;
  return WeightEvidence{std::string(name), std::move(*shape)};
}

std::optional<InferredSize> size_at(const std::optional<WeightEvidence>& evidence, std::size_t rank,
                                    std::size_t dimension) {
  // The rank must match exactly. A [32000, 16] tensor read at rank 2 and dimension 0 gives 32000;
  // the same read of a rank-3 tensor gives nothing.
  if (!evidence || evidence->shape.size() != rank) return std::nullopt;
  return InferredSize{evidence->shape[dimension], *evidence};
}

std::string layer_tensor(std::string_view prefix, std::uint64_t layer, std::string_view name) {
  // Nothing is put between the prefix and the number, so the prefix must end with its own
  // separator: "enc.layers.", 3 and "mlp.fc1.weight" give "enc.layers.3.mlp.fc1.weight".
  return std::string(prefix) + std::to_string(layer) + "." + std::string(name);
}

// The layers of a tower: the configuration's count when its last layer is
// there and no layer after it, else one more than the highest layer number
// of any tensor under the prefix (a tower with a gap still shows its depth).
std::optional<InferredSize> count_layers(const WeightShapes& weights, std::string_view prefix,
                                         std::string_view probe, std::uint64_t hint) {
  if (prefix.empty()) return std::nullopt;
  // With hint 2, this checks that layer 1's probe tensor exists and layer 2's does not, and then
  // takes 2 without scanning every name.
  if (hint > 0 && !probe.empty()) {
    const std::string last = layer_tensor(prefix, hint - 1, probe);
    if (auto shape = weights.shape(last); shape && !weights.has(layer_tensor(prefix, hint, probe))) {
      return InferredSize{hint, {last, std::move(*shape)}};
    }
  }
  std::optional<std::uint64_t> highest;
  std::string example;
  weights.for_each_name([&](std::string_view name) {
    if (!name.starts_with(prefix)) return;
    const std::string_view rest = name.substr(prefix.size());
    std::uint64_t layer = 0;
    // from_chars reads the digits right after the prefix. A name counts only when there is at
    // least one digit and a '.' follows it, so "0.x" gives 0 while "0", "x.0" and "0x" are
    // skipped.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), layer);
    if (error != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '.') return;
    // Among the names of the highest layer, the byte-wise smallest is kept as evidence, so the
    // cited tensor does not depend on the order in which names are visited.
    if (!highest || layer > *highest || (layer == *highest && name < example)) {
      highest = layer;
      example = std::string(name);
    }
  });
  // No layer at all shows nothing: the tower may sit in a file that could not be read.
  if (!highest) return std::nullopt;
  auto shape = weights.shape(example);
  // Names up to layer 5 give a count of 6, even when a lower layer is absent. A name without a
  // shape is cited with an empty one.
  return InferredSize{*highest + 1, {example, shape.value_or(std::vector<std::uint64_t>{})}};
}

// The mlp's inner width from layer 0 (or the first layer there is).
std::optional<InferredSize> mlp_width(const WeightShapes& weights, std::string_view prefix, std::string_view mlp_in,
                                      const std::optional<InferredSize>& layers) {
  if (prefix.empty() || mlp_in.empty()) return std::nullopt;
  const std::uint64_t count = layers ? layers->value : 0;
  // Only layers 0 to 3 are tried, and none when there is no layer count. The first layer with a
  // rank-2 inner tensor gives its first dimension, so fc1 [32, 16] gives 32.
  for (std::uint64_t layer = 0; layer < count && layer < 4; ++layer) {
    if (auto size = size_at(look_up(weights, layer_tensor(prefix, layer, mlp_in)), 2, 0)) return size;
  }
  return std::nullopt;
}

std::optional<InferredVision> infer_vision(const WeightShapes& weights, const GeometryProbes& probes,
                                           const GeometryHints& hints) {
  InferredVision v;
  const std::optional<WeightEvidence> patch = look_up(weights, probes.patch_embedding);
  const std::optional<WeightEvidence> positions = look_up(weights, probes.positions);
  const std::optional<WeightEvidence> norm = look_up(weights, probes.final_norm);
  v.num_hidden_layers = count_layers(weights, probes.vision_layer_prefix, probes.vision_layer_probe, hints.vision_layers);
  if (!patch && !positions && !norm && !v.num_hidden_layers) return std::nullopt;

  // A rank-4 patch weight is read as a kernel [hidden, channels, height, width]. Its patch size is
  // taken only when the kernel is square, so [16, 3, 8, 7] gives a width and a channel count but
  // no patch size.
  if (patch && patch->shape.size() == 4) {
    v.patch_embedding = PatchEmbedding::convolution;
    v.hidden_size = InferredSize{patch->shape[0], *patch};
    v.num_channels = InferredSize{patch->shape[1], *patch};
    if (patch->shape[2] == patch->shape[3]) v.patch_size = InferredSize{patch->shape[2], *patch};
  } else if (patch && patch->shape.size() == 2) {
    v.patch_embedding = PatchEmbedding::linear;
    v.hidden_size = InferredSize{patch->shape[0], *patch};
    const std::uint64_t elements = patch->shape[1];
    // A rank-2 patch weight is [hidden, channels × side × side]. With 3 channels, [16, 192] gives
    // 64 and a side of 8. With no channel hint, a count that does not divide, or a quotient that
    // is not square, patch size and channels stay empty.
    if (hints.channels != 0 && elements % hints.channels == 0) {
      if (const auto side = square_root(elements / hints.channels); side && *side != 0) {
        v.patch_size = InferredSize{*side, *patch};
        v.num_channels = InferredSize{hints.channels, *patch};
      }
    }
  }

  if (positions) {
    const std::vector<std::uint64_t>& shape = positions->shape;
    if (shape.size() == 2) {
      v.positions = InferredSize{shape[0], *positions};
    } else if (shape.size() == 3 && shape[0] == 1) {
      v.positions = InferredSize{shape[1], *positions};
    } else if (shape.size() == 4 && shape[0] == 1) {
      std::uint64_t rows = 0;
      if (!__builtin_mul_overflow(shape[1], shape[2], &rows)) v.positions = InferredSize{rows, *positions};
      if (shape[1] == shape[2]) v.grid_side = shape[1];
    }
    // Otherwise the side is the count's square root, taken only for a perfect square: 16 positions
    // give a 4 × 4 grid, and 15 give none.
    if (v.positions && !v.grid_side) v.grid_side = square_root(v.positions->value);
    // The width falls back first to the position table's last dimension and then, below, to the
    // final norm's length.
    if (!v.hidden_size && !shape.empty()) v.hidden_size = InferredSize{shape.back(), *positions};
  }
  if (!v.hidden_size) v.hidden_size = size_at(norm, 1, 0);
  v.intermediate_size = mlp_width(weights, probes.vision_layer_prefix, probes.vision_mlp_in, v.num_hidden_layers);

  // Records whether the layout has a pooling head at all, so a head whose probe tensor is missing
  // can be told apart from a layout without a head.
  v.pooling_head_known = !probes.pooling_probe.empty();
  v.pooling_head = look_up(weights, probes.pooling_probe);
  // A head that lacks its probe is still a head: its other tensors tell.
  if (!v.pooling_head && !probes.pooling_prefix.empty()) {
    std::string first;
    weights.for_each_name([&](std::string_view name) {
      if (name.starts_with(probes.pooling_prefix) && (first.empty() || name < first)) first = std::string(name);
    });
    if (!first.empty()) v.pooling_head = look_up(weights, first);
  }
  return v;
}

std::optional<InferredText> infer_text(const WeightShapes& weights, const GeometryProbes& probes,
                                       const GeometryHints& hints) {
  // A layout that names no token embedding has no text tower, so nothing is looked up.
  if (probes.token_embedding.empty()) return std::nullopt;
  InferredText t;
  const std::optional<WeightEvidence> tokens = look_up(weights, probes.token_embedding);
  const std::optional<WeightEvidence> positions = look_up(weights, probes.text_positions);
  t.num_hidden_layers = count_layers(weights, probes.text_layer_prefix, probes.text_layer_probe, hints.text_layers);
  if (!tokens && !positions && !t.num_hidden_layers) return std::nullopt;
  t.vocab_size = size_at(tokens, 2, 0);
  t.hidden_size = size_at(tokens, 2, 1);
  t.max_position_embeddings = size_at(positions, 2, 0);
  if (!t.max_position_embeddings && positions && positions->shape.size() == 3 && positions->shape[0] == 1) {
    t.max_position_embeddings = InferredSize{positions->shape[1], *positions};
  }
  if (!t.hidden_size && positions && !positions->shape.empty()) {
    t.hidden_size = InferredSize{positions->shape.back(), *positions};
  }
  t.intermediate_size = mlp_width(weights, probes.text_layer_prefix, probes.text_mlp_in, t.num_hidden_layers);
  t.projection_size = size_at(look_up(weights, probes.text_projection), 2, 0);
  return t;
}

}  // namespace

std::string_view patch_embedding_name(PatchEmbedding kind) {
  return kind == PatchEmbedding::convolution ? "convolution" : "linear";
}

std::optional<std::uint64_t> InferredVision::image_size() const {
  // Only a convolution embedding with a known grid side and patch size implies an image size. A 4
  // × 4 grid at patch 8 gives 32, and an overflowing product gives nothing.
  if (patch_embedding != PatchEmbedding::convolution || !grid_side || !patch_size) return std::nullopt;
  std::uint64_t side = 0;
  if (__builtin_mul_overflow(*grid_side, patch_size->value, &side)) return std::nullopt;
  return side;
}

WeightGeometry infer_weight_geometry(const WeightShapes& weights, const GeometryProbes& probes,
                                     const GeometryHints& hints) {
  return WeightGeometry{infer_vision(weights, probes, hints), infer_text(weights, probes, hints)};
}

}  // namespace tolva
