#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/models/weight_shapes.hpp"

namespace tolva {

// Where the tensors of one layout show each size of its towers. A layer's
// tensor is named by its tower's layer prefix, the layer's number, "." and
// the name given here. An empty name: the layout has no such tensor.
struct GeometryProbes {
  // The vision tower.
  std::string_view patch_embedding{};      // [D, C, P, P] (a convolution) or [D, C·P²] (linear)
  std::string_view positions{};            // [N, D], [1, N, D] or [1, g, g, D]
  std::string_view final_norm{};           // [D]
  std::string_view vision_layer_prefix{};  // "vision_model.encoder.layers."
  std::string_view vision_layer_probe{};   // in every layer
  std::string_view vision_mlp_in{};        // in a layer: [H, D]
  std::string_view pooling_probe{};        // the attention-pooling head's learned query [1, 1, D]
  std::string_view pooling_prefix{};       // every tensor of that head
  // The text tower (empty names for an image tower alone).
  std::string_view token_embedding{};      // [V, W]
  std::string_view text_positions{};       // [L, W]
  std::string_view text_layer_prefix{};
  std::string_view text_layer_probe{};
  std::string_view text_mlp_in{};          // in a layer: [Ht, W]
  std::string_view text_projection{};      // [E, W]
};

// Hugging Face transformers: SigLIP and SigLIP2, whole models or vision towers.
inline constexpr GeometryProbes kTransformersProbes{
    .patch_embedding = "vision_model.embeddings.patch_embedding.weight",
    .positions = "vision_model.embeddings.position_embedding.weight",
    .final_norm = "vision_model.post_layernorm.weight",
    .vision_layer_prefix = "vision_model.encoder.layers.",
    .vision_layer_probe = "layer_norm1.weight",
    .vision_mlp_in = "mlp.fc1.weight",
    .pooling_probe = "vision_model.head.probe",
    .pooling_prefix = "vision_model.head.",
    .token_embedding = "text_model.embeddings.token_embedding.weight",
    .text_positions = "text_model.embeddings.position_embedding.weight",
    .text_layer_prefix = "text_model.encoder.layers.",
    .text_layer_probe = "layer_norm1.weight",
    .text_mlp_in = "mlp.fc1.weight",
    .text_projection = "text_model.head.weight",
};

// open_clip's two-tower SigLIP: a timm trunk under "visual.trunk.", its own text tower under "text.".
inline constexpr GeometryProbes kOpenClipProbes{
    .patch_embedding = "visual.trunk.patch_embed.proj.weight",
    .positions = "visual.trunk.pos_embed",
    .final_norm = "visual.trunk.norm.weight",
    .vision_layer_prefix = "visual.trunk.blocks.",
    .vision_layer_probe = "norm1.weight",
    .vision_mlp_in = "mlp.fc1.weight",
    .pooling_probe = "visual.trunk.attn_pool.latent",
    .pooling_prefix = "visual.trunk.attn_pool.",
    .token_embedding = "text.token_embedding.weight",
    .text_positions = "text.positional_embedding",
    .text_layer_prefix = "text.transformer.resblocks.",
    .text_layer_probe = "ln_1.weight",
    .text_mlp_in = "mlp.c_fc.weight",
    .text_projection = "text.text_projection.weight",
};

// timm's image tower, names unprefixed.
inline constexpr GeometryProbes kTimmProbes{
    .patch_embedding = "patch_embed.proj.weight",
    .positions = "pos_embed",
    .final_norm = "norm.weight",
    .vision_layer_prefix = "blocks.",
    .vision_layer_probe = "norm1.weight",
    .vision_mlp_in = "mlp.fc1.weight",
    .pooling_probe = "attn_pool.latent",
    .pooling_prefix = "attn_pool.",
};

// timm's NaFlex SigLIP2 tower: patches flattened, positions a [1, g, g, D] grid.
inline constexpr GeometryProbes kTimmNaflexProbes{
    .patch_embedding = "embeds.proj.weight",
    .positions = "embeds.pos_embed",
    .final_norm = "norm.weight",
    .vision_layer_prefix = "blocks.",
    .vision_layer_probe = "norm1.weight",
    .vision_mlp_in = "mlp.fc1.weight",
    .pooling_probe = "attn_pool.latent",
    .pooling_prefix = "attn_pool.",
};

// A tensor and its shape, which show a size.
struct WeightEvidence {
  std::string tensor;
  std::vector<std::uint64_t> shape;
};

// A size that the weights imply, and what implies it.
struct InferredSize {
  std::uint64_t value = 0;
  WeightEvidence evidence;
};

enum class PatchEmbedding : std::uint8_t {
  convolution,  // [D, C, P, P]: fixed resolution
  linear,       // [D, C·P²]: NaFlex, patches flattened
};

// "convolution", "linear".
std::string_view patch_embedding_name(PatchEmbedding kind);

// The vision tower as its tensors show it; each size empty when no tensor shows it.
struct InferredVision {
  std::optional<InferredSize> hidden_size;
  std::optional<InferredSize> intermediate_size;
  std::optional<InferredSize> num_hidden_layers;
  std::optional<InferredSize> num_channels;
  std::optional<InferredSize> patch_size;
  std::optional<PatchEmbedding> patch_embedding;
  std::optional<InferredSize> positions;     // rows of the position table
  std::optional<std::uint64_t> grid_side;    // when the positions make a square grid
  std::optional<WeightEvidence> pooling_head;  // its probe (or another of its tensors), when the head is there
  bool pooling_head_known = false;             // a probe name to look for (and the tower present)

  // The smallest image side of that grid at that patch size: (positions)^½ · patch.
  std::optional<std::uint64_t> image_size() const;
};

struct InferredText {
  std::optional<InferredSize> vocab_size;
  std::optional<InferredSize> hidden_size;
  std::optional<InferredSize> intermediate_size;
  std::optional<InferredSize> num_hidden_layers;
  std::optional<InferredSize> max_position_embeddings;
  std::optional<InferredSize> projection_size;
};

// The geometry that the weights themselves imply, whatever a configuration says.
struct WeightGeometry {
  std::optional<InferredVision> vision;  // empty when no vision tensor of the layout is there
  std::optional<InferredText> text;      // empty when no text tensor is there
};

// What the configuration expects, tried first so that a complete tower is
// read with a few lookups instead of a walk over every name; a flattened
// patch [D, C·P²] is split with `channels`.
struct GeometryHints {
  std::uint64_t vision_layers = 0;
  std::uint64_t text_layers = 0;
  std::uint64_t channels = 3;
};

WeightGeometry infer_weight_geometry(const WeightShapes& weights, const GeometryProbes& probes,
                                     const GeometryHints& hints = {});

}  // namespace tolva
