/*
 * Maps each CheckpointFormat to its command-line name and back. format_from_name tries every
 * enumerator against format_name, so the two directions cannot disagree.
 */
#include "tolva/tools/checkpoint_format.hpp"

namespace tolva {

std::string_view format_name(CheckpointFormat format) {
  switch (format) {
    case CheckpointFormat::transformers: return "transformers";
    case CheckpointFormat::open_clip: return "open_clip";
    case CheckpointFormat::timm: return "timm";
  }
  // Reached only for a value outside the three enumerators, which then reads as "transformers".
  return "transformers";
}

std::optional<CheckpointFormat> format_from_name(std::string_view name) {
  for (const CheckpointFormat format :
       {CheckpointFormat::transformers, CheckpointFormat::open_clip, CheckpointFormat::timm}) {
    if (format_name(format) == name) return format;
  }
  return std::nullopt;
}

}  // namespace tolva
