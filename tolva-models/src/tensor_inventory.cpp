#include "tolva/models/tensor_inventory.hpp"

#include <charconv>
#include <initializer_list>

namespace tolva {
namespace {

// The shape of a tensor of an encoder layer, in terms of its hidden size H
// and intermediate size I.
enum class LayerShape : std::uint8_t { H, HxH, IxH, I, HxI };

struct LayerTensor {
  std::string_view suffix;
  LayerShape shape;
};

// The sixteen tensors of an encoder layer, in inventory order.
constexpr std::array<LayerTensor, 16> kLayerTensors = {{
    {"layer_norm1.weight", LayerShape::H},
    {"layer_norm1.bias", LayerShape::H},
    {"layer_norm2.weight", LayerShape::H},
    {"layer_norm2.bias", LayerShape::H},
    {"self_attn.q_proj.weight", LayerShape::HxH},
    {"self_attn.q_proj.bias", LayerShape::H},
    {"self_attn.k_proj.weight", LayerShape::HxH},
    {"self_attn.k_proj.bias", LayerShape::H},
    {"self_attn.v_proj.weight", LayerShape::HxH},
    {"self_attn.v_proj.bias", LayerShape::H},
    {"self_attn.out_proj.weight", LayerShape::HxH},
    {"self_attn.out_proj.bias", LayerShape::H},
    {"mlp.fc1.weight", LayerShape::IxH},
    {"mlp.fc1.bias", LayerShape::I},
    {"mlp.fc2.weight", LayerShape::HxI},
    {"mlp.fc2.bias", LayerShape::H},
}};

// The sizes of a layer tensor; returns the rank.
std::uint8_t layer_shape(LayerShape shape, std::uint64_t h, std::uint64_t i, std::array<std::uint64_t, 4>& sizes) {
  switch (shape) {
    case LayerShape::H:
      sizes[0] = h;
      return 1;
    case LayerShape::HxH:
      sizes[0] = h;
      sizes[1] = h;
      return 2;
    case LayerShape::IxH:
      sizes[0] = i;
      sizes[1] = h;
      return 2;
    case LayerShape::I:
      sizes[0] = i;
      return 1;
    case LayerShape::HxI:
      sizes[0] = h;
      sizes[1] = i;
      return 2;
  }
  return 0;
}

// Whether the product of the sizes, taken in order, fits in 64 bits.
bool element_count_fits(std::span<const std::uint64_t> shape) {
  std::uint64_t elements = 1;
  for (std::uint64_t size : shape) {
    if (__builtin_mul_overflow(elements, size, &elements)) return false;
  }
  return true;
}

InventoryError too_many_layers(bool text_tower, std::uint64_t layers) {
  return {text_tower, "num_hidden_layers " + std::to_string(layers) + " is more than the " +
                          std::to_string(kMaxEncoderLayers) + " encoder layers a check walks"};
}

}  // namespace

// Adds the groups of one tower until the first size that overflows, then nothing more.
class InventoryBuilder {
 public:
  InventoryBuilder(TensorInventory& out, bool text_tower) : out_(out), text_tower_(text_tower) {}

  void add(std::string_view name, std::initializer_list<std::uint64_t> shape) {
    if (overflow_) return;
    if (!element_count_fits(shape)) {
      overflow_ = InventoryError{text_tower_, "the shape of " + std::string(name) + " overflows 64 bits"};
      return;
    }
    TensorInventory::Group group;
    group.name = name;
    std::copy(shape.begin(), shape.end(), group.shape.begin());
    group.rank = static_cast<std::uint8_t>(shape.size());
    out_.groups_.push_back(group);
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
  // Every layer has the same shapes: the first layer's tell whether any overflows.
  void add_encoder_layers(std::string_view prefix, std::uint64_t layers, std::uint64_t h, std::uint64_t i) {
    if (overflow_ || layers == 0) return;
    for (const LayerTensor& tensor : kLayerTensors) {
      std::array<std::uint64_t, 4> sizes{};
      const std::uint8_t rank = layer_shape(tensor.shape, h, i, sizes);
      if (!element_count_fits(std::span(sizes.data(), rank))) {
        overflow_ = InventoryError{text_tower_, "the shape of " + std::string(prefix) + "0." +
                                                    std::string(tensor.suffix) + " overflows 64 bits"};
        return;
      }
    }
    TensorInventory::Group group;
    group.name = prefix;
    group.encoder_layers = true;
    group.layers = layers;
    group.hidden = h;
    group.intermediate = i;
    out_.groups_.push_back(group);
  }

  const std::optional<InventoryError>& overflow() const { return overflow_; }

 private:
  TensorInventory& out_;
  bool text_tower_;
  std::optional<InventoryError> overflow_;
};

void TensorInventory::visit_parameters(void (*call)(void*, const InventoryTensor&), void* target) const {
  const auto visit = [&](const InventoryTensor& tensor) { call(target, tensor); };
  std::string name;
  std::array<std::uint64_t, 4> sizes{};
  for (const Group& group : groups_) {
    if (!group.encoder_layers) {
      visit(InventoryTensor{group.name, std::span(group.shape.data(), group.rank)});
      continue;
    }
    for (std::uint64_t layer = 0; layer < group.layers; ++layer) {
      name.assign(group.name);
      char digits[20];
      const auto written = std::to_chars(std::begin(digits), std::end(digits), layer);
      name.append(digits, written.ptr);
      name += '.';
      const std::size_t layer_prefix = name.size();
      for (const LayerTensor& tensor : kLayerTensors) {
        name.resize(layer_prefix);
        name += tensor.suffix;
        const std::uint8_t rank = layer_shape(tensor.shape, group.hidden, group.intermediate, sizes);
        visit(InventoryTensor{name, std::span(sizes.data(), rank)});
      }
    }
  }
}

std::uint64_t TensorInventory::parameter_count() const {
  std::uint64_t count = 0;
  for (const Group& group : groups_) count += group.encoder_layers ? group.layers * kLayerTensors.size() : 1;
  return count;
}

const KnownBuffer* TensorInventory::buffer_named(std::string_view name) const {
  for (const KnownBuffer& buffer : buffers_) {
    if (buffer.name == name) return &buffer;
  }
  return nullptr;
}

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
  inventory.groups_.reserve(32);

  InventoryBuilder vision(inventory, false);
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
  inventory.buffers_.push_back({"vision_model.embeddings.position_ids", {1, n}});

  if (full) {
    const TextTowerConfig& t = *config.text;
    InventoryBuilder text(inventory, true);
    text.add("text_model.embeddings.token_embedding.weight", {t.vocab_size, t.hidden_size});
    text.add("text_model.embeddings.position_embedding.weight", {t.max_position_embeddings, t.hidden_size});
    text.add_encoder_layers("text_model.encoder.layers.", t.num_hidden_layers, t.hidden_size, t.intermediate_size);
    text.add("text_model.final_layer_norm.weight", {t.hidden_size});
    text.add("text_model.final_layer_norm.bias", {t.hidden_size});
    text.add("text_model.head.weight", {t.projection_size, t.hidden_size});
    text.add("text_model.head.bias", {t.projection_size});
    if (text.overflow()) return std::unexpected(*text.overflow());
    text.add("logit_scale", {1});
    text.add("logit_bias", {1});
    inventory.buffers_.push_back({"text_model.embeddings.position_ids", {1, t.max_position_embeddings}});
  }
  return inventory;
}

}  // namespace tolva
