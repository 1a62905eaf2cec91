#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config_fields.hpp"
#include "tolva/models/model_config.hpp"
#include "tolva/models/model_config_file.hpp"

namespace tolva {

// Constructor overrides of a timm trunk: timm's "model_args", open_clip's
// "timm_model_kwargs". Other keys are skipped.
struct TrunkOverrides {
  ConfigField<std::uint64_t> img_size;
  ConfigField<std::uint64_t> patch_size;
  ConfigField<std::uint64_t> embed_dim;
  ConfigField<std::uint64_t> depth;
  ConfigField<std::uint64_t> num_heads;
  ConfigField<double> mlp_ratio;
  ConfigField<std::string> global_pool;
};

// The overrides object after its key's colon (null: none).
[[nodiscard]] bool read_trunk_overrides(ConfigReader& reader, TrunkOverrides& out);

// The vision tower of the architecture named, the overrides applied over
// the table's geometry. `pool` is the pooling the file names ("map" is the
// attention-pooling head; anything else has none); none: the architecture's.
// An image size given outside the overrides (timm's pretrained_cfg) goes in
// `image_size`. Sets file.config.vision, .architecture's tower kind and .trunk_known;
// an architecture not in the table leaves the sizes no override gives at 0.
void resolve_trunk(std::string_view architecture, const TrunkOverrides& overrides,
                   const std::optional<std::string>& pool, std::optional<std::uint64_t> image_size,
                   ModelConfigFile& file);

}  // namespace tolva
