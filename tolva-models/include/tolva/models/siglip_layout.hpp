#pragma once

#include <array>
#include <span>

#include "tolva/models/tower_layout.hpp"

namespace tolva {

// The tensors of the Hugging Face transformers SigLIP checkpoints, the one
// list that validation and the check read. Another family of checkpoints is
// another set of these tables.

// The tables, each one tower's part; read them through the layouts below.
namespace siglip_tables {

using enum Dimension;

inline constexpr std::array kVisionEmbeddings = {
    TensorPattern("vision_model.embeddings.patch_embedding.weight", {hidden, channels, patch, patch}),
    TensorPattern("vision_model.embeddings.patch_embedding.bias", {hidden}),
    TensorPattern("vision_model.embeddings.position_embedding.weight", {tokens, hidden}),
};

inline constexpr std::array kVision2Embeddings = {
    TensorPattern("vision_model.embeddings.patch_embedding.weight", {hidden, patch_elements}),
    TensorPattern("vision_model.embeddings.patch_embedding.bias", {hidden}),
    TensorPattern("vision_model.embeddings.position_embedding.weight", {tokens, hidden}),
};

// Both towers' encoder layers.
inline constexpr std::array kEncoderLayer = {
    TensorPattern("layer_norm1.weight", {hidden}),
    TensorPattern("layer_norm1.bias", {hidden}),
    TensorPattern("layer_norm2.weight", {hidden}),
    TensorPattern("layer_norm2.bias", {hidden}),
    TensorPattern("self_attn.q_proj.weight", {hidden, hidden}),
    TensorPattern("self_attn.q_proj.bias", {hidden}),
    TensorPattern("self_attn.k_proj.weight", {hidden, hidden}),
    TensorPattern("self_attn.k_proj.bias", {hidden}),
    TensorPattern("self_attn.v_proj.weight", {hidden, hidden}),
    TensorPattern("self_attn.v_proj.bias", {hidden}),
    TensorPattern("self_attn.out_proj.weight", {hidden, hidden}),
    TensorPattern("self_attn.out_proj.bias", {hidden}),
    TensorPattern("mlp.fc1.weight", {intermediate, hidden}),
    TensorPattern("mlp.fc1.bias", {intermediate}),
    TensorPattern("mlp.fc2.weight", {hidden, intermediate}),
    TensorPattern("mlp.fc2.bias", {hidden}),
};

inline constexpr std::array kVisionAfterLayers = {
    TensorPattern("vision_model.post_layernorm.weight", {hidden}),
    TensorPattern("vision_model.post_layernorm.bias", {hidden}),
};

// Multi-head attention pooling: a learned probe attends over the tokens.
inline constexpr std::array kVisionPoolingHead = {
    TensorPattern("vision_model.head.probe", {one, one, hidden}),
    TensorPattern("vision_model.head.attention.in_proj_weight", {hidden_times_3, hidden}),
    TensorPattern("vision_model.head.attention.in_proj_bias", {hidden_times_3}),
    TensorPattern("vision_model.head.attention.out_proj.weight", {hidden, hidden}),
    TensorPattern("vision_model.head.attention.out_proj.bias", {hidden}),
    TensorPattern("vision_model.head.layernorm.weight", {hidden}),
    TensorPattern("vision_model.head.layernorm.bias", {hidden}),
    TensorPattern("vision_model.head.mlp.fc1.weight", {intermediate, hidden}),
    TensorPattern("vision_model.head.mlp.fc1.bias", {intermediate}),
    TensorPattern("vision_model.head.mlp.fc2.weight", {hidden, intermediate}),
    TensorPattern("vision_model.head.mlp.fc2.bias", {hidden}),
};

inline constexpr std::array kTextEmbeddings = {
    TensorPattern("text_model.embeddings.token_embedding.weight", {vocabulary, hidden}),
    TensorPattern("text_model.embeddings.position_embedding.weight", {tokens, hidden}),
};

inline constexpr std::array kTextAfterLayers = {
    TensorPattern("text_model.final_layer_norm.weight", {hidden}),
    TensorPattern("text_model.final_layer_norm.bias", {hidden}),
    TensorPattern("text_model.head.weight", {projection, hidden}),
    TensorPattern("text_model.head.bias", {projection}),
};

inline constexpr std::array kModelTensors = {
    TensorPattern("logit_scale", {one}),
    TensorPattern("logit_bias", {one}),
};

}  // namespace siglip_tables

// The SigLIP vision tower: a patch convolution [H, C, p, p].
inline constexpr TowerLayout kSiglipVisionTower{siglip_tables::kVisionEmbeddings, "vision_model.encoder.layers.",
                                                siglip_tables::kEncoderLayer, siglip_tables::kVisionAfterLayers,
                                                siglip_tables::kVisionPoolingHead};
// The SigLIP2 vision tower: the same, but the patches flattened, [H, C·p²].
inline constexpr TowerLayout kSiglip2VisionTower{siglip_tables::kVision2Embeddings, "vision_model.encoder.layers.",
                                                 siglip_tables::kEncoderLayer, siglip_tables::kVisionAfterLayers,
                                                 siglip_tables::kVisionPoolingHead};
// The text tower of either, with its output projection ("head") and no pooling head.
inline constexpr TowerLayout kSiglipTextTower{siglip_tables::kTextEmbeddings, "text_model.encoder.layers.",
                                              siglip_tables::kEncoderLayer, siglip_tables::kTextAfterLayers, {}};
// The two-tower model's own tensors, after both towers: logit_scale, logit_bias.
inline constexpr std::span<const TensorPattern> kSiglipModelTensors = siglip_tables::kModelTensors;

}  // namespace tolva
