/*
 * Builds a TensorInventory from a ModelConfig: the expected parameter tensors of the vision tower
 * and, when a text config is present, of the text tower, plus model-level tensors and known
 * buffers. tensor_inventory picks a TowerLayout for each tower from the checkpoint layout and the
 * patch form, and fills a TowerGeometry. It rejects layer counts above kMaxEncoderLayers and any
 * size that overflows 64 bits before a tower is stored. visit_parameters then walks the stored
 * towers in the order embeddings, each encoder layer, after-layer tensors, optional heads, and
 * finally the model tensors, naming each tensor and handing its shape to a callback.
 * parameter_count counts the same set through the layouts' tensor_count.
 */
#include "tolva/models/tensor_inventory.hpp"

#include <charconv>
#include <string>

#include "tolva/models/open_clip_layout.hpp"
#include "tolva/models/siglip_layout.hpp"
#include "tolva/models/timm_layout.hpp"
#include "tolva/models/trunk_architecture.hpp"

namespace tolva {
namespace {

// Whether the product of the sizes, taken in order, fits in 64 bits.
bool element_count_fits(std::span<const std::uint64_t> shape) {
  // Starting at 1 means an empty shape (a scalar) counts one element and fits.
  std::uint64_t elements = 1;
  for (std::uint64_t size : shape) {
    // Stops at the first overflowing step, e.g. [2^32, 2^32] fails on the second size.
    if (__builtin_mul_overflow(elements, size, &elements)) return false;
  }
  return true;
}

// text_tower tells the error which tower it concerns; false is the vision tower.
InventoryError too_many_layers(bool text_tower, std::uint64_t layers) {
  return {text_tower, "num_hidden_layers " + std::to_string(layers) + " is more than the " +
                          std::to_string(kMaxEncoderLayers) + " encoder layers a check walks"};
}

// The sizes of `pattern` in `geometry`; the rank is the pattern's. Those of
// an inventory's towers are known to fit.
std::array<std::uint64_t, 4> sizes_of(const TensorPattern& pattern, const TowerGeometry& geometry) {
  std::array<std::uint64_t, 4> sizes{};
  // value_or(0) leans on first_overflow having passed for this tower; entries past the rank stay 0
  // and are not exposed.
  for (std::size_t i = 0; i < pattern.rank; ++i) sizes[i] = dimension_size(pattern.shape[i], geometry).value_or(0);
  return sizes;
}

// The first size of the tower, in inventory order, that overflows 64 bits:
// a product a dimension takes, or a tensor's element count. Every encoder
// layer has the same shapes: the first layer's tell for all.
std::optional<InventoryError> first_overflow(const TowerLayout& layout, const TowerGeometry& geometry,
                                             bool pooling_head, bool classifier_head, bool text_tower) {
  const auto check = [&](const TensorPattern& pattern, std::string_view prefix) -> std::optional<InventoryError> {
    std::array<std::uint64_t, 4> sizes{};
    for (std::size_t i = 0; i < pattern.rank; ++i) {
      const auto size = dimension_size(pattern.shape[i], geometry);
      // dimension_size's error text names the product that overflowed.
      if (!size) return InventoryError{text_tower, std::string(size.error()) + " overflows 64 bits"};
      sizes[i] = *size;
    }
    // The element count is checked only once every dimension has fitted.
    if (element_count_fits(std::span(sizes.data(), pattern.rank))) return std::nullopt;
    return InventoryError{text_tower, "the shape of " + std::string(layout.name_prefix) + std::string(prefix) +
                                          std::string(pattern.name) + " overflows 64 bits"};
  };
  const auto check_all = [&](std::span<const TensorPattern> patterns, std::string_view prefix) {
    for (const TensorPattern& pattern : patterns) {
      if (auto overflow = check(pattern, prefix)) return overflow;
    }
    return std::optional<InventoryError>();
  };
  if (auto overflow = check_all(layout.embeddings, "")) return overflow;
  // Layer 0's name is used in the message; with zero layers there are no layer tensors to check.
  if (geometry.layers != 0) {
    if (auto overflow = check_all(layout.layer, std::string(layout.layer_prefix) + "0.")) return overflow;
  }
  if (auto overflow = check_all(layout.after_layers, "")) return overflow;
  if (pooling_head) {
    if (auto overflow = check_all(layout.pooling_head, "")) return overflow;
  }
  // The order matches visit_parameters, so the reported overflow is the first in inventory order.
  if (classifier_head) return check_all(layout.classifier_head, "");
  return std::nullopt;
}

}  // namespace

// The InventoryTensor's name and shape point at locals reused between calls, so the callback must
// copy anything it keeps.
void TensorInventory::visit_parameters(void (*call)(void*, const InventoryTensor&), void* target) const {
  const auto visit = [&](std::string_view name, const TensorPattern& pattern, const TowerGeometry& geometry) {
    const std::array<std::uint64_t, 4> sizes = sizes_of(pattern, geometry);
    call(target, InventoryTensor{name, std::span(sizes.data(), pattern.rank)});
  };
  std::string name;
  // Names with the tower's prefix are spelt out in `name`; those without are the patterns' own.
  std::string_view name_prefix;
  const auto visit_all = [&](std::span<const TensorPattern> patterns, const TowerGeometry& geometry) {
    for (const TensorPattern& pattern : patterns) {
      // Without a prefix the pattern's own name is passed and nothing is copied into `name`.
      if (name_prefix.empty()) {
        visit(pattern.name, pattern, geometry);
      } else {
        name.assign(name_prefix);
        name += pattern.name;
        visit(name, pattern, geometry);
      }
    }
  };
  for (const Tower& tower : std::span(towers_.data(), tower_count_)) {
    const TowerLayout& layout = *tower.layout;
    name_prefix = layout.name_prefix;
    visit_all(layout.embeddings, tower.geometry);
    for (std::uint64_t layer = 0; layer < tower.geometry.layers; ++layer) {
      name.assign(name_prefix);
      name += layout.layer_prefix;
      // Twenty characters hold the longest 64-bit decimal, so to_chars cannot run out of room.
      char digits[20];
      const auto written = std::to_chars(std::begin(digits), std::end(digits), layer);
      name.append(digits, written.ptr);
      name += '.';
      // The length up to "<layer>." is kept so each pattern truncates back to it instead of
      // rebuilding the prefix, e.g. layer 12 ends the prefix with "12.".
      const std::size_t layer_prefix = name.size();
      for (const TensorPattern& pattern : layout.layer) {
        name.resize(layer_prefix);
        name += pattern.name;
        visit(name, pattern, tower.geometry);
      }
    }
    visit_all(layout.after_layers, tower.geometry);
    if (tower.pooling_head) visit_all(layout.pooling_head, tower.geometry);
    if (tower.classifier_head) visit_all(layout.classifier_head, tower.geometry);
  }
  // Model tensors carry no tower prefix and take an empty geometry.
  name_prefix = {};
  visit_all(model_tensors_, TowerGeometry{});
}

std::uint64_t TensorInventory::parameter_count() const {
  // Counts tensors, not elements: each model tensor counts once.
  std::uint64_t count = model_tensors_.size();
  for (const Tower& tower : std::span(towers_.data(), tower_count_)) {
    count += tower.layout->tensor_count(tower.geometry.layers, tower.pooling_head, tower.classifier_head);
  }
  return count;
}

// First buffer with that exact name, or nullptr.
const KnownBuffer* TensorInventory::buffer_named(std::string_view name) const {
  for (const KnownBuffer& buffer : buffers_) {
    if (buffer.name == name) return &buffer;
  }
  return nullptr;
}

std::optional<std::uint64_t> vision_sequence_length(const VisionTowerConfig& vision) {
  // An explicit num_patches wins over image_size / patch_size.
  if (vision.num_patches) return *vision.num_patches;
  // A zero patch_size or an absent image_size gives grid 0 instead of dividing; e.g. 224 / 16
  // gives 14, so 196 tokens.
  const std::uint64_t grid = vision.patch_size == 0 ? 0 : vision.image_size.value_or(0) / vision.patch_size;
  std::uint64_t square = 0;
  // An overflowing square yields nullopt, which the caller reports.
  if (__builtin_mul_overflow(grid, grid, &square)) return std::nullopt;
  return square;
}

std::expected<TensorInventory, InventoryError> tensor_inventory(const ModelConfig& config) {
  TensorInventory inventory;
  const VisionTowerConfig& v = config.vision;
  const bool full = config.text.has_value();
  // Layer counts are checked before any size is derived.
  if (v.num_hidden_layers > kMaxEncoderLayers) return std::unexpected(too_many_layers(false, v.num_hidden_layers));
  if (full && config.text->num_hidden_layers > kMaxEncoderLayers) {
    return std::unexpected(too_many_layers(true, config.text->num_hidden_layers));
  }

  const std::optional<std::uint64_t> sequence_length = vision_sequence_length(v);
  if (!sequence_length) return std::unexpected(InventoryError{false, "the sequence length (image_size / patch_size)² overflows 64 bits"});
  const std::uint64_t n = *sequence_length;
  inventory.vision_sequence_length = n;
  const CheckpointLayout layout = config.layout;
  const bool linear_patches = v.num_patches.has_value();
  // Linear patches (num_patches given) select the SigLIP2 variants; the timm and open_clip layouts
  // replace the default choice.
  const TowerLayout* vision_layout = linear_patches ? &kSiglip2VisionTower : &kSiglipVisionTower;
  if (layout == CheckpointLayout::timm) vision_layout = linear_patches ? &kTimmNaflexTrunk : &kTimmTrunk;
  if (layout == CheckpointLayout::open_clip) vision_layout = linear_patches ? &kOpenClipNaflexTrunk : &kOpenClipTrunk;
  // geometry.grid is the integer square root of the token count, the side of a square position
  // table.
  const TensorInventory::Tower vision{
      .layout = vision_layout,
      .geometry = {.hidden = v.hidden_size,
                   .intermediate = v.intermediate_size,
                   .layers = v.num_hidden_layers,
                   .channels = v.num_channels,
                   .patch = v.patch_size,
                   // A position table stored as a grid (NaFlexViT's) has the side of the square.
                   .grid = integer_square_root(n),
                   .tokens = n,
                   .classes = v.num_classes},
      .pooling_head = v.use_head,
      .classifier_head = v.num_classes != 0,
  };
  // Checked before storing, so a stored tower never has an overflowing size.
  if (auto overflow = first_overflow(*vision.layout, vision.geometry, vision.pooling_head, vision.classifier_head,
                                     false)) {
    return std::unexpected(std::move(*overflow));
  }
  // The vision tower is always the first stored tower.
  inventory.towers_[inventory.tower_count_++] = vision;
  if (layout == CheckpointLayout::transformers) {
    // The position_ids buffer, shaped {1, n}, is listed only for the transformers layout.
    inventory.buffers_.push_back({"vision_model.embeddings.position_ids", {1, n}});
  }

  if (full) {
    const TextTowerConfig& t = *config.text;
    // The SigLIP text layout is the default; open_clip picks one of three by projection form.
    const TowerLayout* text_layout = &kSiglipTextTower;
    if (layout == CheckpointLayout::open_clip) {
      text_layout = t.projection == TextProjectionForm::linear ? &kOpenClipTextLinearProjection
                    : t.projection == TextProjectionForm::bare ? &kOpenClipTextBareProjection
                                                           : &kOpenClipTextNoProjection;
    }
    const TensorInventory::Tower text{
        .layout = text_layout,
        .geometry = {.hidden = t.hidden_size,
                     .intermediate = t.intermediate_size,
                     .layers = t.num_hidden_layers,
                     .tokens = t.max_position_embeddings,
                     .vocabulary = t.vocab_size,
                     .projection = t.projection_size},
    };
    // The text tower is never checked for a classifier head.
    if (auto overflow = first_overflow(*text.layout, text.geometry, text.pooling_head, false, true)) {
      return std::unexpected(std::move(*overflow));
    }
    inventory.towers_[inventory.tower_count_++] = text;
    if (layout == CheckpointLayout::open_clip) {
      // logit_bias chooses the open_clip scalar set that includes it.
      inventory.model_tensors_ = config.logit_bias ? kOpenClipScalars : kOpenClipScaleOnly;
    } else {
      inventory.model_tensors_ = kSiglipModelTensors;
      // The text position_ids buffer is listed only for layouts other than open_clip.
      inventory.buffers_.push_back({"text_model.embeddings.position_ids", {1, t.max_position_embeddings}});
    }
  }
  return inventory;
}

}  // namespace tolva
