/*
 * Gives the tensor tables of an open_clip SigLIP checkpoint and builds TowerLayout constants from
 * them. The vision trunk reuses timm's tables under "visual.trunk.", and each repeated block sits
 * under "blocks.". The text tower uses open_clip's own tables under "text.", with its blocks under
 * "transformer.resblocks.". Its three layouts differ only in the tensors after the blocks, one for
 * each TextProjectionForm. Shapes are written with Dimension names rather than numbers.
 */
#pragma once

#include <array>
#include <span>

#include "tolva/models/timm_layout.hpp"
#include "tolva/models/tower_layout.hpp"

namespace tolva {

// The tensors of open_clip's SigLIP model: a timm trunk under
// "visual.trunk.", open_clip's text transformer under "text." and the two
// logit scalars.
namespace open_clip_tables {

using enum Dimension;

// "positional_embedding" is a bare parameter with no ".weight" suffix. It has one row per token
// position.
inline constexpr std::array kTextEmbeddings = {
    TensorPattern("token_embedding.weight", {vocabulary, hidden}),
    TensorPattern("positional_embedding", {tokens, hidden}),
};

// The attention's query, key and value projections are stacked into one weight. This gives
// hidden_times_3 rows, so a hidden size of 768 gives [2304, 768]. The Linear weights list their
// output size first, for example c_fc is [intermediate, hidden].
inline constexpr std::array kResidualBlock = {
    TensorPattern("ln_1.weight", {hidden}),
    TensorPattern("ln_1.bias", {hidden}),
    TensorPattern("attn.in_proj_weight", {hidden_times_3, hidden}),
    TensorPattern("attn.in_proj_bias", {hidden_times_3}),
    TensorPattern("attn.out_proj.weight", {hidden, hidden}),
    TensorPattern("attn.out_proj.bias", {hidden}),
    TensorPattern("ln_2.weight", {hidden}),
    TensorPattern("ln_2.bias", {hidden}),
    TensorPattern("mlp.c_fc.weight", {intermediate, hidden}),
    TensorPattern("mlp.c_fc.bias", {intermediate}),
    TensorPattern("mlp.c_proj.weight", {hidden, intermediate}),
    TensorPattern("mlp.c_proj.bias", {hidden}),
};

// The projection is a Linear with proj_bias (SigLIP), a bare matrix without
// it, and absent with proj_type "none".
inline constexpr std::array kTextAfterLinearProjection = {
    TensorPattern("ln_final.weight", {hidden}),
    TensorPattern("ln_final.bias", {hidden}),
    TensorPattern("text_projection.weight", {projection, hidden}),
    TensorPattern("text_projection.bias", {projection}),
};
// The bare matrix is stored as [hidden, projection], transposed relative to the Linear weight in
// the table above, and it has no bias.
inline constexpr std::array kTextAfterBareProjection = {
    TensorPattern("ln_final.weight", {hidden}),
    TensorPattern("ln_final.bias", {hidden}),
    TensorPattern("text_projection", {hidden, projection}),
};
// With proj_type "none" only the final LayerNorm follows the blocks.
inline constexpr std::array kTextAfterNoProjection = {
    TensorPattern("ln_final.weight", {hidden}),
    TensorPattern("ln_final.bias", {hidden}),
};

// Both scalars have an empty shape (rank 0). logit_scale must stay first, because
// kOpenClipScaleOnly takes only the first entry.
inline constexpr std::array kScalars = {
    TensorPattern("logit_scale", {}),
    TensorPattern("logit_bias", {}),
};

}  // namespace open_clip_tables

// The arguments are timm's embeddings, the block prefix, the block, the tensors after the blocks,
// attention pooling and the classifier, then the outer prefix.
inline constexpr TowerLayout kOpenClipTrunk{timm_tables::kEmbeddings,    "blocks.", timm_tables::kBlock,
                                            timm_tables::kAfterBlocks,   timm_tables::kAttentionPool,
                                            timm_tables::kClassifier,    "visual.trunk."};
// This differs from kOpenClipTrunk only in its embeddings, which come from timm's naflex table.
inline constexpr TowerLayout kOpenClipNaflexTrunk{timm_tables::kNaflexEmbeddings, "blocks.", timm_tables::kBlock,
                                                  timm_tables::kAfterBlocks,      timm_tables::kAttentionPool,
                                                  timm_tables::kClassifier,       "visual.trunk."};

// Both empty tables stand where the trunk has attention pooling and a classifier, which the text
// tower lacks.
inline constexpr TowerLayout kOpenClipTextLinearProjection{open_clip_tables::kTextEmbeddings,
                                                           "transformer.resblocks.",
                                                           open_clip_tables::kResidualBlock,
                                                           open_clip_tables::kTextAfterLinearProjection,
                                                           {},
                                                           {},
                                                           "text."};
// For the bare [hidden, projection] matrix.
inline constexpr TowerLayout kOpenClipTextBareProjection{open_clip_tables::kTextEmbeddings,
                                                         "transformer.resblocks.",
                                                         open_clip_tables::kResidualBlock,
                                                         open_clip_tables::kTextAfterBareProjection,
                                                         {},
                                                         {},
                                                         "text."};
// For proj_type "none": no projection tensor at all.
inline constexpr TowerLayout kOpenClipTextNoProjection{open_clip_tables::kTextEmbeddings,
                                                       "transformer.resblocks.",
                                                       open_clip_tables::kResidualBlock,
                                                       open_clip_tables::kTextAfterNoProjection,
                                                       {},
                                                       {},
                                                       "text."};

// logit_scale and logit_bias; a model without init_logit_bias has the first alone.
inline constexpr std::span<const TensorPattern> kOpenClipScalars = open_clip_tables::kScalars;
// first(1) keeps logit_scale alone, so this depends on the order of kScalars.
inline constexpr std::span<const TensorPattern> kOpenClipScaleOnly = kOpenClipScalars.first(1);

}  // namespace tolva
