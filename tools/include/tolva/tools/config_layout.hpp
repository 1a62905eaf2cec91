#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolva {

// The four published layouts of config.json, named by their "model_type".
enum class ConfigLayout : std::uint8_t {
  siglip,                // vision_config and text_config
  siglip_vision_model,   // a vision tower saved alone, its keys at the top level
  siglip2,               // vision_config with num_patches, and text_config
  siglip2_vision_model,  // that vision tower alone
};

// The "model_type" of the layout: "siglip", "siglip_vision_model", ...
std::string_view layout_name(ConfigLayout layout);

// The layout of a "model_type" name; nothing for any other name.
std::optional<ConfigLayout> layout_from_name(std::string_view name);

constexpr bool is_siglip2(ConfigLayout layout) {
  return layout == ConfigLayout::siglip2 || layout == ConfigLayout::siglip2_vision_model;
}

constexpr bool is_vision_only(ConfigLayout layout) {
  return layout == ConfigLayout::siglip_vision_model ||
         layout == ConfigLayout::siglip2_vision_model;
}

}  // namespace tolva
