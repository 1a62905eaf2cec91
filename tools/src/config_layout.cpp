/*
 * Maps each ConfigLayout to its name and back. layout_from_name tries the four layouts in turn and
 * returns nullopt for any other text.
 */
#include "tolva/tools/config_layout.hpp"

namespace tolva {

// A value outside the four cases falls through to "siglip".
std::string_view layout_name(ConfigLayout layout) {
  switch (layout) {
    case ConfigLayout::siglip: return "siglip";
    case ConfigLayout::siglip_vision_model: return "siglip_vision_model";
    case ConfigLayout::siglip2: return "siglip2";
    case ConfigLayout::siglip2_vision_model: return "siglip2_vision_model";
  }
  return "siglip";
}

std::optional<ConfigLayout> layout_from_name(std::string_view name) {
  for (const ConfigLayout layout :
       {ConfigLayout::siglip, ConfigLayout::siglip_vision_model, ConfigLayout::siglip2,
        ConfigLayout::siglip2_vision_model}) {
    if (layout_name(layout) == name) return layout;
  }
  return std::nullopt;
}

}  // namespace tolva
