// SiglipWeights::validate and require_shape: the configuration's sanity test
// and the walk over every tensor a vision tower of that geometry needs.
#include <array>
#include <initializer_list>
#include <optional>
#include <string>

#include "tolva/models/fatal_error.hpp"
#include "tolva/models/siglip_weights.hpp"

namespace tolva {
namespace {

void append_shape(std::string& out, std::span<const std::uint64_t> shape) {
  out += '[';
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  out += ']';
}

std::expected<void, ModelError> compare_shape(std::string_view name, std::span<const std::uint64_t> observed,
                                              std::span<const std::uint64_t> expected) {
  if (std::equal(observed.begin(), observed.end(), expected.begin(), expected.end())) return {};
  std::string text(name);
  text += " has shape ";
  append_shape(text, observed);
  text += ", expected ";
  append_shape(text, expected);
  return std::unexpected(ModelError::invalid(std::move(text)));
}

// The header is parsed once, at the first lookup, and every lookup of the walk
// reads that one index: a configuration failure or an overflow before the
// first lookup is still reported before any header failure, and a header
// failure is reported at the first lookup.
class ShapeWalk {
 public:
  explicit ShapeWalk(std::span<const std::uint8_t> file) : file_(file) {}

  std::expected<void, ModelError> require(std::string_view name, std::initializer_list<std::uint64_t> expected) {
    if (!index_) {
      auto parsed = TensorIndex::parse(file_);
      if (!parsed) return std::unexpected(ModelError(std::move(parsed.error())));
      index_.emplace(std::move(*parsed));
    }
    auto tensor = index_->find(name);
    if (!tensor) return std::unexpected(ModelError(std::move(tensor.error())));
    return compare_shape(name, tensor->shape, std::span(expected.begin(), expected.size()));
  }

 private:
  std::span<const std::uint8_t> file_;
  std::optional<TensorIndex> index_;
};

#define TOLVA_REQUIRE(walk, name, ...)                                   \
  do {                                                                   \
    if (auto found = (walk).require((name), {__VA_ARGS__}); !found) {    \
      return found;                                                      \
    }                                                                    \
  } while (false)

}  // namespace

std::expected<void, ModelError> SiglipWeights::require_shape(std::string_view name,
                                                             std::span<const std::uint64_t> expected) const {
  auto observed = tensor_shape(name);
  if (!observed) return std::unexpected(std::move(observed.error()));
  return compare_shape(name, *observed, expected);
}

std::expected<void, ModelError> SiglipWeights::validate() const {
  const SiglipVisionConfig& c = config_;
  if (c.image_size == 0 || c.patch_size == 0 || c.hidden_size == 0 || c.num_hidden_layers == 0 ||
      c.num_attention_heads == 0 || c.hidden_size % c.num_attention_heads != 0) {
    return std::unexpected(ModelError::invalid(
        "vision dimensions and layer counts must be positive and heads must divide hidden size"));
  }
  const std::uint64_t h = c.hidden_size;
  const std::uint64_t i = c.intermediate_size;
  const std::uint64_t p = c.patch_size;
  const std::uint64_t patch_elements = checked_mul(c.num_channels, checked_mul(p, p));

  ShapeWalk walk(mapping_.bytes());
  TOLVA_REQUIRE(walk, "vision_model.embeddings.patch_embedding.weight", h, c.num_channels, p, p);
  TOLVA_REQUIRE(walk, "vision_model.embeddings.patch_embedding.bias", h);
  const std::uint64_t s = sequence_length();
  TOLVA_REQUIRE(walk, "vision_model.embeddings.position_embedding.weight", s, h);
  if (patch_elements == 0) return std::unexpected(ModelError::invalid("patch projection is empty"));

  constexpr std::array<std::string_view, 2> kNorms = {"layer_norm1", "layer_norm2"};
  constexpr std::array<std::string_view, 4> kProjections = {"q_proj", "k_proj", "v_proj", "out_proj"};
  for (std::uint64_t layer = 0; layer < c.num_hidden_layers; ++layer) {
    const std::string prefix = "vision_model.encoder.layers." + std::to_string(layer);
    for (std::string_view norm : kNorms) {
      TOLVA_REQUIRE(walk, prefix + "." + std::string(norm) + ".weight", h);
      TOLVA_REQUIRE(walk, prefix + "." + std::string(norm) + ".bias", h);
    }
    for (std::string_view projection : kProjections) {
      TOLVA_REQUIRE(walk, prefix + ".self_attn." + std::string(projection) + ".weight", h, h);
      TOLVA_REQUIRE(walk, prefix + ".self_attn." + std::string(projection) + ".bias", h);
    }
    TOLVA_REQUIRE(walk, prefix + ".mlp.fc1.weight", i, h);
    TOLVA_REQUIRE(walk, prefix + ".mlp.fc1.bias", i);
    TOLVA_REQUIRE(walk, prefix + ".mlp.fc2.weight", h, i);
    TOLVA_REQUIRE(walk, prefix + ".mlp.fc2.bias", h);
  }

  TOLVA_REQUIRE(walk, "vision_model.post_layernorm.weight", h);
  TOLVA_REQUIRE(walk, "vision_model.post_layernorm.bias", h);
  TOLVA_REQUIRE(walk, "vision_model.head.probe", 1, 1, h);
  TOLVA_REQUIRE(walk, "vision_model.head.attention.in_proj_weight", checked_mul(3, h), h);
  TOLVA_REQUIRE(walk, "vision_model.head.attention.in_proj_bias", checked_mul(3, h));
  TOLVA_REQUIRE(walk, "vision_model.head.attention.out_proj.weight", h, h);
  TOLVA_REQUIRE(walk, "vision_model.head.attention.out_proj.bias", h);
  TOLVA_REQUIRE(walk, "vision_model.head.layernorm.weight", h);
  TOLVA_REQUIRE(walk, "vision_model.head.layernorm.bias", h);
  TOLVA_REQUIRE(walk, "vision_model.head.mlp.fc1.weight", i, h);
  TOLVA_REQUIRE(walk, "vision_model.head.mlp.fc1.bias", i);
  TOLVA_REQUIRE(walk, "vision_model.head.mlp.fc2.weight", h, i);
  TOLVA_REQUIRE(walk, "vision_model.head.mlp.fc2.bias", h);
  return {};
}

}  // namespace tolva
