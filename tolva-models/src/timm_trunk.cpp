/*
 * Reads timm's model_args overrides and resolves a timm trunk into the vision config. Each size
 * comes from an override when present, else from the named architecture's table, else from
 * TrunkArchitecture{}'s defaults.
 */
#include "timm_trunk.hpp"

#include "tolva/models/trunk_architecture.hpp"

namespace tolva {

bool read_trunk_overrides(ConfigReader& reader, TrunkOverrides& out) {
  return read_config_object(reader, [&](const std::string& key) {
    if (!reader.read_colon()) return false;
    if (key == "img_size") return read_config_field(reader, key, out.img_size);
    if (key == "patch_size") return read_config_field(reader, key, out.patch_size);
    if (key == "embed_dim") return read_config_field(reader, key, out.embed_dim);
    if (key == "depth") return read_config_field(reader, key, out.depth);
    if (key == "num_heads") return read_config_field(reader, key, out.num_heads);
    if (key == "mlp_ratio") return read_config_field(reader, key, out.mlp_ratio);
    if (key == "global_pool") return read_config_field(reader, key, out.global_pool);
    return reader.skip_value();
  });
}

void resolve_trunk(std::string_view architecture, const TrunkOverrides& overrides,
                   const std::optional<std::string>& pool, std::optional<std::uint64_t> image_size,
                   ModelConfigFile& file) {
  const TrunkArchitecture* known = find_trunk_architecture(architecture);
  // trunk_known records which case applied; an unknown name still keeps its text.
  const TrunkArchitecture table = known != nullptr ? *known : TrunkArchitecture{};
  file.trunk_known = known != nullptr;
  file.config.trunk_architecture = std::string(architecture);

  VisionTowerConfig& v = file.config.vision;
  v.hidden_size = overrides.embed_dim.value.value_or(table.hidden_size);
  v.num_hidden_layers = overrides.depth.value.value_or(table.depth);
  v.num_attention_heads = overrides.num_heads.value.value_or(table.heads);
  v.num_channels = 3;
  v.patch_size = overrides.patch_size.value.value_or(table.patch_size);
  // The ratio is the override, then the table's, then 4.0.
  const double ratio = overrides.mlp_ratio.value.value_or(known != nullptr ? table.mlp_ratio : 4.0);
  // A zero hidden size skips mlp_width; a failed mlp_width gives 0.
  v.intermediate_size = v.hidden_size == 0 ? 0 : mlp_width(v.hidden_size, ratio).value_or(0);
  // For an unknown trunk, a width is kept only when mlp_ratio was given explicitly and the hidden
  // size is nonzero.
  if (known == nullptr && (!overrides.mlp_ratio.value || v.hidden_size == 0)) v.intermediate_size = 0;
  // model_args' global_pool beats the top-level one; only "map" turns on the pooling head, and
  // with no name the table decides.
  const std::optional<std::string>& pool_name = overrides.global_pool.value ? overrides.global_pool.value : pool;
  v.use_head = pool_name ? *pool_name == "map" : table.attention_pool;
  v.layer_norm_eps = 1e-6;
  // A NaFlex trunk has no image size and a fixed position count of kNaflexPositionGrid squared.
  if (table.naflex) {
    v.image_size.reset();
    v.num_patches = kNaflexPositionGrid * kNaflexPositionGrid;
  } else {
    // Image size precedence: img_size override, then the input_size height, then the table.
    v.image_size = overrides.img_size.value ? overrides.img_size.value : image_size ? image_size : table.image_size;
    v.num_patches.reset();
  }
}

}  // namespace tolva
