#pragma once

#include <array>

#include "tolva/models/tower_layout.hpp"

namespace tolva {

// The tensors of timm's SigLIP vision transformers (no class token, a bias
// on the patch projection, no pre-norm), as timm saves them with no prefix
// and open_clip inside its model under "visual.trunk.".
namespace timm_tables {

using enum Dimension;

inline constexpr std::array kEmbeddings = {
    TensorPattern("patch_embed.proj.weight", {hidden, channels, patch, patch}),
    TensorPattern("patch_embed.proj.bias", {hidden}),
    TensorPattern("pos_embed", {one, tokens, hidden}),
};

// NaFlexViT: a linear projection of the flattened patch and a position grid of rows × columns.
inline constexpr std::array kNaflexEmbeddings = {
    TensorPattern("embeds.proj.weight", {hidden, patch_elements}),
    TensorPattern("embeds.proj.bias", {hidden}),
    TensorPattern("embeds.pos_embed", {one, grid, grid, hidden}),
};

inline constexpr std::array kBlock = {
    TensorPattern("norm1.weight", {hidden}),
    TensorPattern("norm1.bias", {hidden}),
    TensorPattern("attn.qkv.weight", {hidden_times_3, hidden}),
    TensorPattern("attn.qkv.bias", {hidden_times_3}),
    TensorPattern("attn.proj.weight", {hidden, hidden}),
    TensorPattern("attn.proj.bias", {hidden}),
    TensorPattern("norm2.weight", {hidden}),
    TensorPattern("norm2.bias", {hidden}),
    TensorPattern("mlp.fc1.weight", {intermediate, hidden}),
    TensorPattern("mlp.fc1.bias", {intermediate}),
    TensorPattern("mlp.fc2.weight", {hidden, intermediate}),
    TensorPattern("mlp.fc2.bias", {hidden}),
};

inline constexpr std::array kAfterBlocks = {
    TensorPattern("norm.weight", {hidden}),
    TensorPattern("norm.bias", {hidden}),
};

// Attention pooling over a learned latent ("map"); average pooling has no tensors.
inline constexpr std::array kAttentionPool = {
    TensorPattern("attn_pool.latent", {one, one, hidden}),
    TensorPattern("attn_pool.q.weight", {hidden, hidden}),
    TensorPattern("attn_pool.q.bias", {hidden}),
    TensorPattern("attn_pool.kv.weight", {hidden_times_2, hidden}),
    TensorPattern("attn_pool.kv.bias", {hidden_times_2}),
    TensorPattern("attn_pool.proj.weight", {hidden, hidden}),
    TensorPattern("attn_pool.proj.bias", {hidden}),
    TensorPattern("attn_pool.norm.weight", {hidden}),
    TensorPattern("attn_pool.norm.bias", {hidden}),
    TensorPattern("attn_pool.mlp.fc1.weight", {intermediate, hidden}),
    TensorPattern("attn_pool.mlp.fc1.bias", {intermediate}),
    TensorPattern("attn_pool.mlp.fc2.weight", {hidden, intermediate}),
    TensorPattern("attn_pool.mlp.fc2.bias", {hidden}),
};

// A classifier (num_classes not 0).
inline constexpr std::array kClassifier = {
    TensorPattern("head.weight", {classes, hidden}),
    TensorPattern("head.bias", {classes}),
};

}  // namespace timm_tables

inline constexpr TowerLayout kTimmTrunk{timm_tables::kEmbeddings, "blocks.", timm_tables::kBlock,
                                        timm_tables::kAfterBlocks, timm_tables::kAttentionPool,
                                        timm_tables::kClassifier};
inline constexpr TowerLayout kTimmNaflexTrunk{timm_tables::kNaflexEmbeddings, "blocks.", timm_tables::kBlock,
                                              timm_tables::kAfterBlocks, timm_tables::kAttentionPool,
                                              timm_tables::kClassifier};

}  // namespace tolva
