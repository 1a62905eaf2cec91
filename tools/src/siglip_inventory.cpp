#include "tolva/tools/siglip_inventory.hpp"

#include <limits>
#include <string>

namespace tolva {
namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? saturated : product;
}

class TensorList {
 public:
  explicit TensorList(std::string_view dtype) : dtype_(dtype) {}

  void add(std::string name, std::vector<std::uint64_t> shape) {
    tensors_.push_back(PlannedTensor{std::move(name), dtype_, std::move(shape)});
  }

  // The sixteen tensors of one pre-norm encoder layer, in lookup order.
  void add_encoder_layer(const std::string& prefix, std::uint64_t hidden,
                         std::uint64_t intermediate) {
    for (const char* norm : {"layer_norm1", "layer_norm2"}) {
      add(prefix + "." + norm + ".weight", {hidden});
      add(prefix + "." + norm + ".bias", {hidden});
    }
    for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
      add(prefix + ".self_attn." + projection + ".weight", {hidden, hidden});
      add(prefix + ".self_attn." + projection + ".bias", {hidden});
    }
    add(prefix + ".mlp.fc1.weight", {intermediate, hidden});
    add(prefix + ".mlp.fc1.bias", {intermediate});
    add(prefix + ".mlp.fc2.weight", {hidden, intermediate});
    add(prefix + ".mlp.fc2.bias", {hidden});
  }

  std::vector<PlannedTensor> take() { return std::move(tensors_); }

 private:
  std::string dtype_;
  std::vector<PlannedTensor> tensors_;
};

}  // namespace

std::vector<PlannedTensor> siglip_vision_tensors(const Geometry& g, std::string_view dtype) {
  const std::uint64_t H = g.hidden_size;
  const std::uint64_t I = g.intermediate_size;
  const std::uint64_t p = g.patch_size;
  const std::uint64_t grid = p == 0 ? 0 : g.image_size / p;
  const std::uint64_t S = saturating_mul(grid, grid);
  const std::uint64_t three_H = saturating_mul(3, H);

  TensorList list(dtype);
  list.add("vision_model.embeddings.patch_embedding.weight", {H, g.num_channels, p, p});
  list.add("vision_model.embeddings.patch_embedding.bias", {H});
  list.add("vision_model.embeddings.position_embedding.weight", {S, H});
  for (std::uint64_t layer = 0; layer < g.num_hidden_layers; ++layer) {
    list.add_encoder_layer("vision_model.encoder.layers." + std::to_string(layer), H, I);
  }
  list.add("vision_model.post_layernorm.weight", {H});
  list.add("vision_model.post_layernorm.bias", {H});
  list.add("vision_model.head.probe", {1, 1, H});
  list.add("vision_model.head.attention.in_proj_weight", {three_H, H});
  list.add("vision_model.head.attention.in_proj_bias", {three_H});
  list.add("vision_model.head.attention.out_proj.weight", {H, H});
  list.add("vision_model.head.attention.out_proj.bias", {H});
  list.add("vision_model.head.layernorm.weight", {H});
  list.add("vision_model.head.layernorm.bias", {H});
  list.add("vision_model.head.mlp.fc1.weight", {I, H});
  list.add("vision_model.head.mlp.fc1.bias", {I});
  list.add("vision_model.head.mlp.fc2.weight", {H, I});
  list.add("vision_model.head.mlp.fc2.bias", {H});
  return list.take();
}

std::vector<PlannedTensor> siglip_text_tensors(const Geometry& g, std::string_view dtype,
                                            const TextGeometry& text) {
  const std::uint64_t H = g.hidden_size;
  TensorList list(dtype);
  list.add("text_model.embeddings.token_embedding.weight", {text.vocab_size, H});
  list.add("text_model.embeddings.position_embedding.weight", {text.max_position_embeddings, H});
  for (std::uint64_t layer = 0; layer < g.num_hidden_layers; ++layer) {
    list.add_encoder_layer("text_model.encoder.layers." + std::to_string(layer), H,
                           g.intermediate_size);
  }
  list.add("text_model.final_layer_norm.weight", {H});
  list.add("text_model.final_layer_norm.bias", {H});
  list.add("text_model.head.weight", {H, H});
  list.add("text_model.head.bias", {H});
  list.add("logit_scale", {1});
  list.add("logit_bias", {1});
  return list.take();
}

}  // namespace tolva
