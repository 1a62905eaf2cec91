#include "tolva/models/tensor_inventory.hpp"

#include <array>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tolva {
namespace {

std::string joined(std::string_view a, std::string_view b, std::string_view c) {
  std::string text;
  text.reserve(a.size() + b.size() + c.size());
  text.append(a).append(b).append(c);
  return text;
}

// Adds tensors until the first size that overflows, then nothing more.
class InventoryBuilder {
 public:
  InventoryBuilder(std::vector<InventoryTensor>& out, bool text_tower) : out_(out), text_tower_(text_tower) {}

  void add(std::string name, std::initializer_list<std::uint64_t> shape) {
    if (overflow_) return;
    std::uint64_t elements = 1;
    for (std::uint64_t size : shape) {
      if (__builtin_mul_overflow(elements, size, &elements)) {
        overflow_ = InventoryError{text_tower_, "the shape of " + name + " overflows 64 bits"};
        return;
      }
    }
    out_.push_back({std::move(name), std::vector<std::uint64_t>(shape)});
  }

  // a × b, or 0 with the overflow recorded under `what`.
  std::uint64_t multiply(std::uint64_t a, std::uint64_t b, std::string_view what) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product) && !overflow_) {
      overflow_ = InventoryError{text_tower_, std::string(what) + " overflows 64 bits"};
    }
    return product;
  }

  // The 16 tensors of each encoder layer, under `prefix` ("vision_model.encoder.layers.").
  void add_encoder_layers(std::string_view prefix, std::uint64_t layers, std::uint64_t h, std::uint64_t i) {
    constexpr std::array<std::string_view, 2> kNorms = {"layer_norm1.", "layer_norm2."};
    constexpr std::array<std::string_view, 4> kProjections = {"self_attn.q_proj.", "self_attn.k_proj.",
                                                              "self_attn.v_proj.", "self_attn.out_proj."};
    for (std::uint64_t layer = 0; layer < layers && !overflow_; ++layer) {
      const std::string at = std::string(prefix) + std::to_string(layer) + ".";
      for (std::string_view norm : kNorms) {
        add(joined(at, norm, "weight"), {h});
        add(joined(at, norm, "bias"), {h});
      }
      for (std::string_view projection : kProjections) {
        add(joined(at, projection, "weight"), {h, h});
        add(joined(at, projection, "bias"), {h});
      }
      add(joined(at, "mlp.fc1.", "weight"), {i, h});
      add(joined(at, "mlp.fc1.", "bias"), {i});
      add(joined(at, "mlp.fc2.", "weight"), {h, i});
      add(joined(at, "mlp.fc2.", "bias"), {h});
    }
  }

  const std::optional<InventoryError>& overflow() const { return overflow_; }

 private:
  std::vector<InventoryTensor>& out_;
  bool text_tower_;
  std::optional<InventoryError> overflow_;
};

InventoryError too_many_layers(bool text_tower, std::uint64_t layers) {
  return {text_tower, "num_hidden_layers " + std::to_string(layers) + " is more than the " +
                          std::to_string(kMaxEncoderLayers) + " encoder layers a check walks"};
}

}  // namespace

std::optional<std::uint64_t> vision_sequence_length(const VisionTowerConfig& vision) {
  if (vision.num_patches) return *vision.num_patches;
  const std::uint64_t grid = vision.patch_size == 0 ? 0 : vision.image_size.value_or(0) / vision.patch_size;
  std::uint64_t square = 0;
  if (__builtin_mul_overflow(grid, grid, &square)) return std::nullopt;
  return square;
}

std::expected<TensorInventory, InventoryError> tensor_inventory(const ModelConfig& config) {
  TensorInventory inventory;
  const VisionTowerConfig& v = config.vision;
  const std::uint64_t h = v.hidden_size;
  const std::uint64_t i = v.intermediate_size;
  const std::uint64_t p = v.patch_size;
  const bool full = config.text.has_value();
  if (v.num_hidden_layers > kMaxEncoderLayers) return std::unexpected(too_many_layers(false, v.num_hidden_layers));
  if (full && config.text->num_hidden_layers > kMaxEncoderLayers) {
    return std::unexpected(too_many_layers(true, config.text->num_hidden_layers));
  }

  InventoryBuilder vision(inventory.parameters, false);
  const std::optional<std::uint64_t> sequence_length = vision_sequence_length(v);
  if (!sequence_length) return std::unexpected(InventoryError{false, "the sequence length (image_size / patch_size)² overflows 64 bits"});
  const std::uint64_t n = *sequence_length;
  inventory.vision_sequence_length = n;
  if (v.num_patches) {
    const std::uint64_t patch_elements =
        vision.multiply(v.num_channels, vision.multiply(p, p, "patch_size²"), "num_channels × patch_size²");
    vision.add("vision_model.embeddings.patch_embedding.weight", {h, patch_elements});
  } else {
    vision.add("vision_model.embeddings.patch_embedding.weight", {h, v.num_channels, p, p});
  }
  vision.add("vision_model.embeddings.patch_embedding.bias", {h});
  vision.add("vision_model.embeddings.position_embedding.weight", {n, h});
  vision.add_encoder_layers("vision_model.encoder.layers.", v.num_hidden_layers, h, i);
  vision.add("vision_model.post_layernorm.weight", {h});
  vision.add("vision_model.post_layernorm.bias", {h});
  if (v.use_head) {
    const std::uint64_t h3 = vision.multiply(3, h, "3 × hidden_size");
    vision.add("vision_model.head.probe", {1, 1, h});
    vision.add("vision_model.head.attention.in_proj_weight", {h3, h});
    vision.add("vision_model.head.attention.in_proj_bias", {h3});
    vision.add("vision_model.head.attention.out_proj.weight", {h, h});
    vision.add("vision_model.head.attention.out_proj.bias", {h});
    vision.add("vision_model.head.layernorm.weight", {h});
    vision.add("vision_model.head.layernorm.bias", {h});
    vision.add("vision_model.head.mlp.fc1.weight", {i, h});
    vision.add("vision_model.head.mlp.fc1.bias", {i});
    vision.add("vision_model.head.mlp.fc2.weight", {h, i});
    vision.add("vision_model.head.mlp.fc2.bias", {h});
  }
  if (vision.overflow()) return std::unexpected(*vision.overflow());
  inventory.buffers.push_back({"vision_model.embeddings.position_ids", {1, n}});

  if (full) {
    const TextTowerConfig& t = *config.text;
    InventoryBuilder text(inventory.parameters, true);
    text.add("text_model.embeddings.token_embedding.weight", {t.vocab_size, t.hidden_size});
    text.add("text_model.embeddings.position_embedding.weight", {t.max_position_embeddings, t.hidden_size});
    text.add_encoder_layers("text_model.encoder.layers.", t.num_hidden_layers, t.hidden_size, t.intermediate_size);
    text.add("text_model.final_layer_norm.weight", {t.hidden_size});
    text.add("text_model.final_layer_norm.bias", {t.hidden_size});
    text.add("text_model.head.weight", {t.projection_size, t.hidden_size});
    text.add("text_model.head.bias", {t.projection_size});
    if (text.overflow()) return std::unexpected(*text.overflow());
    inventory.parameters.push_back({"logit_scale", {1}});
    inventory.parameters.push_back({"logit_bias", {1}});
    inventory.buffers.push_back({"text_model.embeddings.position_ids", {1, t.max_position_embeddings}});
  }
  return inventory;
}

}  // namespace tolva
