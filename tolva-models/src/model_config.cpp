/*
 * Gives each Architecture and CheckpointLayout value its text name; a value no case names falls
 * back to "siglip" or "transformers".
 */
#include "tolva/models/model_config.hpp"

namespace tolva {

std::string_view architecture_name(Architecture architecture) {
  switch (architecture) {
    case Architecture::siglip:
      return "siglip";
    case Architecture::siglip_vision:
      return "siglip-vision";
    case Architecture::siglip2:
      return "siglip2";
    case Architecture::siglip2_vision:
      return "siglip2-vision";
  }
  return "siglip";
}

std::string_view layout_name(CheckpointLayout layout) {
  switch (layout) {
    case CheckpointLayout::transformers:
      return "transformers";
    case CheckpointLayout::open_clip:
      return "open_clip";
    case CheckpointLayout::timm:
      return "timm";
  }
  return "transformers";
}

}  // namespace tolva
