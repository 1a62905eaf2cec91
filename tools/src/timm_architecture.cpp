/*
 * Holds a table of known timm vision-tower architectures (SigLIP, NaFlex and CLIP) that can be
 * looked up by exact name. resolve_trunk merges a table entry with per-model argument overrides
 * into a VisionTrunk and checks its sizes. mlp_hidden_size and mlp_ratio_for convert between MLP
 * width and ratio in both directions, so a ratio written out reproduces the same width. float_text
 * prints such ratios with a decimal point, and pool_name and pool_from_name map pool kinds to
 * their names. VisionTrunk's grid and positions give the position-embedding sizes.
 */
#include "tolva/tools/timm_architecture.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "json_text.hpp"
#include "tensor_list.hpp"

namespace tolva {
namespace {

// Short aliases that keep each table row on one line.
constexpr TrunkPool map = TrunkPool::map;
constexpr TrunkPool avg = TrunkPool::avg;
constexpr TrunkKind vit = TrunkKind::siglip;
// The act column fills tanh_gelu: gelu is false and tanh is true.
constexpr bool gelu = false;
constexpr bool tanh = true;

// name, P, img, D, depth, heads, mlp_ratio, pool, kind, act.
constexpr TimmArchitecture architectures[] = {
    {"vit_base_patch32_siglip_256", 32, 256, 768, 12, 12, 4.0, map, vit, tanh},
    {"vit_base_patch16_siglip_224", 16, 224, 768, 12, 12, 4.0, map, vit, gelu},
    {"vit_base_patch16_siglip_256", 16, 256, 768, 12, 12, 4.0, map, vit, gelu},
    {"vit_base_patch16_siglip_384", 16, 384, 768, 12, 12, 4.0, map, vit, gelu},
    {"vit_base_patch16_siglip_512", 16, 512, 768, 12, 12, 4.0, map, vit, gelu},
    {"vit_large_patch16_siglip_256", 16, 256, 1024, 24, 16, 4.0, map, vit, gelu},
    {"vit_large_patch16_siglip_384", 16, 384, 1024, 24, 16, 4.0, map, vit, gelu},
    {"vit_large_patch16_siglip_512", 16, 512, 1024, 24, 16, 4.0, map, vit, tanh},
    {"vit_so400m_patch14_siglip_224", 14, 224, 1152, 27, 16, 3.7362, map, vit, gelu},
    {"vit_so400m_patch14_siglip_378", 14, 378, 1152, 27, 16, 3.7362, map, vit, gelu},
    {"vit_so400m_patch14_siglip_384", 14, 384, 1152, 27, 16, 3.7362, map, vit, gelu},
    {"vit_so400m_patch16_siglip_256", 16, 256, 1152, 27, 16, 3.7362, map, vit, tanh},
    {"vit_so400m_patch16_siglip_384", 16, 384, 1152, 27, 16, 3.7362, map, vit, tanh},
    {"vit_so400m_patch16_siglip_512", 16, 512, 1152, 27, 16, 3.7362, map, vit, tanh},
    {"vit_giantopt_patch16_siglip_256", 16, 256, 1536, 40, 16, 4.0, map, vit, tanh},
    {"vit_giantopt_patch16_siglip_384", 16, 384, 1536, 40, 16, 4.0, map, vit, tanh},
    {"vit_base_patch32_siglip_gap_256", 32, 256, 768, 12, 12, 4.0, avg, vit, tanh},
    {"vit_base_patch16_siglip_gap_224", 16, 224, 768, 12, 12, 4.0, avg, vit, gelu},
    {"vit_base_patch16_siglip_gap_256", 16, 256, 768, 12, 12, 4.0, avg, vit, gelu},
    {"vit_base_patch16_siglip_gap_384", 16, 384, 768, 12, 12, 4.0, avg, vit, gelu},
    {"vit_base_patch16_siglip_gap_512", 16, 512, 768, 12, 12, 4.0, avg, vit, gelu},
    {"vit_large_patch16_siglip_gap_256", 16, 256, 1024, 24, 16, 4.0, avg, vit, gelu},
    {"vit_large_patch16_siglip_gap_384", 16, 384, 1024, 24, 16, 4.0, avg, vit, gelu},
    {"vit_large_patch16_siglip_gap_512", 16, 512, 1024, 24, 16, 4.0, avg, vit, tanh},
    {"vit_so400m_patch14_siglip_gap_224", 14, 224, 1152, 27, 16, 3.7362, avg, vit, gelu},
    {"vit_so400m_patch14_siglip_gap_378", 14, 378, 1152, 27, 16, 3.7362, avg, vit, gelu},
    {"vit_so400m_patch14_siglip_gap_384", 14, 384, 1152, 27, 16, 3.7362, avg, vit, gelu},
    {"vit_so400m_patch14_siglip_gap_448", 14, 448, 1152, 27, 16, 3.7362, avg, vit, gelu},
    {"vit_so400m_patch14_siglip_gap_896", 14, 896, 1152, 27, 16, 3.7362, avg, vit, gelu},
    {"vit_so400m_patch16_siglip_gap_256", 16, 256, 1152, 27, 16, 3.7362, avg, vit, tanh},
    {"vit_so400m_patch16_siglip_gap_384", 16, 384, 1152, 27, 16, 3.7362, avg, vit, tanh},
    {"vit_so400m_patch16_siglip_gap_512", 16, 512, 1152, 27, 16, 3.7362, avg, vit, tanh},
    {"vit_giantopt_patch16_siglip_gap_256", 16, 256, 1536, 40, 16, 4.0, avg, vit, tanh},
    {"vit_giantopt_patch16_siglip_gap_384", 16, 384, 1536, 40, 16, 4.0, avg, vit, tanh},
    // NaFlex: 384 is the default input size; the position grid is fixed.
    {"naflexvit_base_patch16_siglip", 16, 384, 768, 12, 12, 4.0, map, TrunkKind::naflex, tanh},
    {"naflexvit_so400m_patch16_siglip", 16, 384, 1152, 27, 16, 3.7362, map, TrunkKind::naflex,
     tanh},
    // CLIP towers, for telling CLIP checkpoints apart; the head is the image
    // projection of the OpenAI weights.
    {"vit_base_patch32_clip_224", 32, 224, 768, 12, 12, 4.0, TrunkPool::token, TrunkKind::clip,
     gelu, 512},
    {"vit_base_patch16_clip_224", 16, 224, 768, 12, 12, 4.0, TrunkPool::token, TrunkKind::clip,
     gelu, 512},
    {"vit_large_patch14_clip_224", 14, 224, 1024, 24, 16, 4.0, TrunkPool::token, TrunkKind::clip,
     gelu, 768},
};

}  // namespace

// A view of the static table, valid for the whole program.
std::span<const TimmArchitecture> timm_architectures() { return architectures; }

std::optional<TimmArchitecture> find_timm_architecture(std::string_view name) {
  // Linear search by exact name; a copy of the matching row is returned.
  const auto found = std::find_if(std::begin(architectures), std::end(architectures),
                                  [&](const TimmArchitecture& a) { return a.name == name; });
  if (found == std::end(architectures)) return std::nullopt;
  return *found;
}

// Truncates toward zero, so 1152 × 3.7362 = 4304.10 gives 4304.
std::uint64_t mlp_hidden_size(std::uint64_t width, double ratio) {
  const double product = static_cast<double>(width) * ratio;
  // The negated comparison also catches NaN; NaN, negative products and products of 2^64 or more
  // saturate.
  if (!(product >= 0) || product >= 18446744073709551616.0) return saturated;
  return static_cast<std::uint64_t>(product);
}

// Finds a ratio that mlp_hidden_size maps back to hidden. The preferred ratio is kept when it
// already works or when width is 0.
double mlp_ratio_for(std::uint64_t width, std::uint64_t hidden, double preferred) {
  if (width == 0 || mlp_hidden_size(width, preferred) == hidden) return preferred;
  const double quotient = static_cast<double>(hidden) / static_cast<double>(width);
  // Configurations write short decimals (1152 × 3.7362 → 4304): the first
  // one of up to six places that gives the width.
  double scale = 1;
  for (int places = 1; places <= 6; ++places) {
    scale *= 10;
    // Rounding up keeps the product at or above hidden, which truncation needs. For width 1152 and
    // hidden 4304, the candidates 3.8, 3.74 and 3.737 give 4377, 4308 and 4305, and 3.7362 gives
    // 4304.
    const double ratio = std::ceil(quotient * scale) / scale;
    if (mlp_hidden_size(width, ratio) == hidden) return ratio;
  }
  // The quotient itself may land a hair below the whole number once
  // multiplied back; the next floats up reach it.
  double ratio = quotient;
  // At most eight steps upward; whatever ratio is reached after them is returned.
  for (int step = 0; step < 8 && mlp_hidden_size(width, ratio) < hidden; ++step) {
    ratio = std::nextafter(ratio, INFINITY);
  }
  return ratio;
}

std::string float_text(double value) {
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back to the same double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // Adds ".0" to text with no point, exponent or 'n' (from nan or inf), so 4.0 prints as "4.0" and
  // not "4".
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string_view pool_name(TrunkPool pool) {
  switch (pool) {
    case TrunkPool::map: return "map";
    case TrunkPool::avg: return "avg";
    case TrunkPool::token: return "token";
  }
  // Reached only for values outside the enumerators; they print as "map".
  return "map";
}

std::optional<TrunkPool> pool_from_name(std::string_view name) {
  // The inverse of pool_name, found by trying each pool in turn.
  for (const TrunkPool pool : {TrunkPool::map, TrunkPool::avg, TrunkPool::token}) {
    if (pool_name(pool) == name) return pool;
  }
  return std::nullopt;
}

std::uint64_t VisionTrunk::grid() const {
  // NaFlex uses a fixed grid whatever the image size; the others use image / patch, or 0 when the
  // patch size is 0.
  if (kind == TrunkKind::naflex) return naflex_position_grid;
  return patch_size == 0 ? 0 : image_size / patch_size;
}

std::uint64_t VisionTrunk::positions() const {
  const std::uint64_t patches = saturating_mul(grid(), grid());
  // CLIP adds one position for the class token unless the count has saturated, so CLIP B/16 at 224
  // has 14 × 14 + 1 = 197 positions.
  return kind == TrunkKind::clip && patches != saturated ? patches + 1 : patches;
}

std::expected<VisionTrunk, std::string> resolve_trunk(std::string_view architecture,
                                                      const TimmModelArgs& args,
                                                      std::optional<std::uint64_t> num_classes) {
  const auto found = find_timm_architecture(architecture);
  if (!found) {
    return std::unexpected("unknown timm architecture " + json_quoted(architecture));
  }
  VisionTrunk trunk;
  trunk.architecture = found->name;
  trunk.kind = found->kind;
  // Each argument that is set overrides the table's value; the MLP width is derived only after
  // width and ratio are settled.
  trunk.pool = args.global_pool.value_or(found->pool);
  trunk.patch_size = args.patch_size.value_or(found->patch_size);
  trunk.image_size = args.img_size.value_or(found->image_size);
  trunk.hidden_size = args.embed_dim.value_or(found->hidden_size);
  trunk.depth = args.depth.value_or(found->depth);
  trunk.heads = args.num_heads.value_or(found->heads);
  trunk.mlp_ratio = args.mlp_ratio.value_or(found->mlp_ratio);
  trunk.mlp_hidden = mlp_hidden_size(trunk.hidden_size, trunk.mlp_ratio);
  // An explicit class count wins over the table's clip_embed, which is 512 for the CLIP B/32 row.
  trunk.num_classes = num_classes.value_or(found->clip_embed);
  trunk.tanh_gelu = found->tanh_gelu;
  // Depth is not checked here, so a trunk with no blocks is accepted.
  if (trunk.patch_size == 0 || trunk.image_size == 0 || trunk.hidden_size == 0 ||
      trunk.heads == 0 || trunk.mlp_hidden == 0) {
    return std::unexpected("the trunk of " + json_quoted(architecture) +
                           " needs sizes above 0 (patch, image, width, heads, MLP)");
  }
  // The heads must divide the width evenly, as in 1152 / 16 = 72.
  if (trunk.hidden_size % trunk.heads != 0) {
    return std::unexpected("width " + std::to_string(trunk.hidden_size) + " is not a multiple of " +
                           std::to_string(trunk.heads) + " heads");
  }
  // Only CLIP towers have a class token to pool.
  if (trunk.pool == TrunkPool::token && trunk.kind != TrunkKind::clip) {
    return std::unexpected(std::string("token pooling needs a class token (a CLIP tower)"));
  }
  return trunk;
}

}  // namespace tolva
