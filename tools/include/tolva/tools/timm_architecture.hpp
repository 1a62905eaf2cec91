#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolva {

// How a timm vision transformer turns its tokens into one vector.
enum class TrunkPool : std::uint8_t {
  map,    // attention pooling over a learned latent ("attn_pool.*")
  avg,    // mean of the tokens, no tensors of its own
  token,  // the class token (CLIP towers)
};

enum class TrunkKind : std::uint8_t {
  siglip,  // VisionTransformer without class token, patch bias, no pre-norm
  naflex,  // NaFlexViT: linear patch embedding, 2-D position grid
  clip,    // VisionTransformer with class token and pre-norm, no patch bias
};

// One registered timm architecture: the geometry its name stands for.
struct TimmArchitecture {
  std::string_view name;
  std::uint64_t patch_size;
  std::uint64_t image_size;  // NaFlex: the default input size only
  std::uint64_t hidden_size;
  std::uint64_t depth;
  std::uint64_t heads;
  double mlp_ratio;
  TrunkPool pool;
  TrunkKind kind;
  bool tanh_gelu;                // act gelu_tanh (shape-neutral)
  std::uint64_t clip_embed = 0;  // CLIP: width of the image projection head
};

// Every SigLIP and SigLIP2 architecture of timm, then a few CLIP towers.
std::span<const TimmArchitecture> timm_architectures();

std::optional<TimmArchitecture> find_timm_architecture(std::string_view name);

// Python's int(width * ratio) of a float ratio: the MLP's hidden width.
std::uint64_t mlp_hidden_size(std::uint64_t width, double ratio);

// The float ratio to write for an MLP of `hidden` over `width`: `preferred`
// when it gives that hidden width, else the shortest decimal (up to six
// places) that does, else the quotient nudged up until it does.
double mlp_ratio_for(std::uint64_t width, std::uint64_t hidden, double preferred = 4.0);

// A float as JSON writes it: the shortest text that reads back the same,
// with ".0" on whole numbers (4.0, 3.7362, -10.0).
std::string float_text(double value);

// Constructor overrides that a timm config.json carries as "model_args".
struct TimmModelArgs {
  std::optional<std::uint64_t> img_size{};
  std::optional<std::uint64_t> patch_size{};
  std::optional<std::uint64_t> embed_dim{};
  std::optional<std::uint64_t> depth{};
  std::optional<std::uint64_t> num_heads{};
  std::optional<double> mlp_ratio{};
  std::optional<TrunkPool> global_pool{};

  bool empty() const {
    return !img_size && !patch_size && !embed_dim && !depth && !num_heads && !mlp_ratio &&
           !global_pool;
  }
  friend bool operator==(const TimmModelArgs&, const TimmModelArgs&) = default;
};

std::string_view pool_name(TrunkPool pool);  // "map", "avg", "token"
std::optional<TrunkPool> pool_from_name(std::string_view name);

// An architecture with its overrides applied: every size its tensors take.
struct VisionTrunk {
  std::string architecture;
  TrunkKind kind = TrunkKind::siglip;
  TrunkPool pool = TrunkPool::map;
  std::uint64_t channels = 3;
  std::uint64_t patch_size = 0;
  std::uint64_t image_size = 0;
  std::uint64_t hidden_size = 0;
  std::uint64_t depth = 0;
  std::uint64_t heads = 0;
  double mlp_ratio = 4.0;
  std::uint64_t mlp_hidden = 0;
  std::uint64_t num_classes = 0;  // rows of "head.weight"; 0: no head tensors
  bool tanh_gelu = false;

  // img // P; NaFlex: the 16 × 16 position grid, whatever the image size.
  std::uint64_t grid() const;
  // Rows of the position table: grid², plus one for a class token.
  std::uint64_t positions() const;
};

inline constexpr std::uint64_t naflex_position_grid = 16;

// Refuses an unknown name, sizes of 0 and a head width that does not divide.
// num_classes: the classifier rows (default 0; a CLIP tower its projection).
std::expected<VisionTrunk, std::string> resolve_trunk(
    std::string_view architecture, const TimmModelArgs& args = {},
    std::optional<std::uint64_t> num_classes = std::nullopt);

}  // namespace tolva
