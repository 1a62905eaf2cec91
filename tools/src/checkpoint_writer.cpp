/*
 * Plans and writes a test checkpoint directory: a configuration file, safetensors weights (one
 * file or shards with an index) and, on request, a pickle file. checkpoint_tensors validates the
 * options, generates the tensor list for the transformers, open_clip or timm format, then applies
 * the edits in a fixed order: omissions, shapes, element types, extra tensors, repeats.
 * plan_checkpoint lays that list out, splits it into weight files and builds the configuration
 * text. write_model_directory then writes each planned file. layout_trunk resolves the timm
 * architecture that both the open_clip and the timm paths build from.
 */
#include "tolva/tools/checkpoint_writer.hpp"

#include <algorithm>
#include <system_error>

#include "file_output.hpp"
#include "json_text.hpp"
#include "tolva/tools/clip_inventory.hpp"
#include "tolva/tools/element_type.hpp"
#include "tolva/tools/layout_config.hpp"
#include "tolva/tools/open_clip_inventory.hpp"
#include "tolva/tools/siglip_inventory.hpp"
#include "tolva/tools/timm_inventory.hpp"

namespace tolva {
namespace {

// Returns the first tensor with exactly this name, or end() when there is none. A name that
// appears twice after --repeat matches only its first entry.
std::vector<PlannedTensor>::iterator find_tensor(std::vector<PlannedTensor>& tensors,
                                                 std::string_view name) {
  return std::find_if(tensors.begin(), tensors.end(),
                      [&](const PlannedTensor& tensor) { return tensor.name == name; });
}

// A trailing '*' turns the pattern into a prefix. For example, "vision_model.*" matches
// "vision_model.head.weight", while a pattern without a star must equal the whole name.
bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

// Applies one --tensor-dtype override to every tensor it matches. It fails on an unknown element
// type, and also when nothing matched, so a mistyped pattern is reported instead of being ignored.
std::expected<void, std::string> retype(std::vector<PlannedTensor>& tensors,
                                        const DtypeOverride& override) {
  if (!element_bits(override.dtype)) {
    return std::unexpected("unknown element type " + json_quoted(override.dtype) + " for " +
                           json_quoted(override.pattern));
  }
  bool any = false;
  const bool prefix = override.pattern.ends_with('*');
  for (PlannedTensor& tensor : tensors) {
    if (!matches(override.pattern, tensor.name)) continue;
    // The integer position buffers are retyped only when named exactly.
    if (prefix && tensor.name.ends_with(".position_ids")) continue;
    tensor.dtype = override.dtype;
    any = true;
  }
  // This also fails when a prefix pattern's only matches were position_ids buffers, since the loop
  // skipped them.
  if (!any) {
    return std::unexpected("no generated tensor " + json_quoted(override.pattern) +
                           " to give another element type");
  }
  return {};
}


// The trunk's sizes as a Geometry, which text sizes follow by default.
Geometry trunk_geometry(const VisionTrunk& trunk) {
  return Geometry{.hidden_size = trunk.hidden_size,
                  .image_size = trunk.image_size,
                  .intermediate_size = trunk.mlp_hidden,
                  .num_attention_heads = trunk.heads,
                  .num_channels = trunk.channels,
                  .num_hidden_layers = trunk.depth,
                  .patch_size = trunk.patch_size};
}

// open_clip's text sizes: the projection (embed_dim) is as wide as the
// vision tower unless given.
TextSizes open_clip_text_sizes(const VisionTrunk& trunk, const TextGeometry& text) {
  // text_sizes fills every text size left unset from the trunk's geometry. Only the projection
  // default is then replaced.
  TextSizes sizes = text_sizes(trunk_geometry(trunk), text);
  sizes.projection_size = text.projection_size.value_or(trunk.hidden_size);
  return sizes;
}

// Moves the elements to the end in their order, so the tensor order follows the order of the
// append calls.
void append(std::vector<PlannedTensor>& tensors, std::vector<PlannedTensor> more) {
  tensors.insert(tensors.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
}

// Rejects option combinations the chosen format cannot express before anything is generated. It
// returns the message of the first rule that fails.
std::expected<void, std::string> check_format(const CheckpointOptions& options) {
  const bool transformers = options.format == CheckpointFormat::transformers;
  if (!transformers && options.position_ids) {
    return std::unexpected("the " + std::string(format_name(options.format)) +
                           " layout has no position_ids buffers");
  }
  if (options.format == CheckpointFormat::timm && options.text_tower) {
    return std::unexpected(std::string("the timm layout holds the image tower alone"));
  }
  if (options.format == CheckpointFormat::open_clip && options.shards.count != 0) {
    return std::unexpected(std::string("the open_clip layout has one weight file"));
  }
  if (transformers && options.clip && is_siglip2(options.layout)) {
    return std::unexpected(std::string("CLIP has no SigLIP2 layout"));
  }
  if (options.pickle == PickleFiles::only && options.shards.count != 0) {
    return std::unexpected(std::string("a pickle-only checkpoint has no shards"));
  }
  return {};
}

// The configuration file's text, its keys checked.
std::expected<std::string, std::string> configuration(const Geometry& geometry,
                                                      const CheckpointOptions& options) {
  // Used only by the open_clip and timm configurations. The transformers path passes the same omit
  // and add keys through config_options.
  const LayoutConfigKeys keys{.omit = options.omit_keys, .add = options.add_keys};
  switch (options.format) {
    case CheckpointFormat::transformers: {
      // When given, config_geometry replaces the real geometry in the configuration only, so
      // config.json can describe sizes the tensors do not have.
      const Geometry& described = options.config_geometry.value_or(geometry);
      // The keys are checked first, so a refused --omit-key or --add-key fails before any text is
      // produced.
      if (auto checked = check_config_keys(described, config_options(options)); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
      return config_json(described, config_options(options));
    }
    case CheckpointFormat::open_clip: {
      // open_clip and timm describe the resolved trunk, not the `geometry` argument.
      auto trunk = layout_trunk(options);
      if (!trunk) return std::unexpected(std::move(trunk.error()));
      return open_clip_config_json(*trunk, open_clip_text_sizes(*trunk, options.text),
                                   options.layouts, options.clip, keys);
    }
    case CheckpointFormat::timm: {
      auto trunk = layout_trunk(options);
      if (!trunk) return std::unexpected(std::move(trunk.error()));
      return timm_config_json(*trunk, options.layouts, keys);
    }
  }
  // Reached only for a value outside the enumerators.
  return std::unexpected(std::string("unknown checkpoint format"));
}

// Every tensor the format, layout and geometry call for, before the edits.
std::expected<std::vector<PlannedTensor>, std::string> generated_tensors(
    const Geometry& geometry, const CheckpointOptions& options) {
  const std::string& dtype = options.dtype;
  // transformers: CLIP uses the clip_* inventories. SigLIP takes the layout's vision tensors and
  // appends the text tower when --text-tower is given.
  if (options.format == CheckpointFormat::transformers) {
    if (options.clip) {
      if (!options.text_tower) return clip_vision_tensors(geometry, dtype, options.position_ids);
      return clip_model_tensors(geometry, text_sizes(geometry, options.text), dtype,
                                options.position_ids);
    }
    std::vector<PlannedTensor> tensors =
        vision_tensors(geometry, options.layout, dtype, options.position_ids);
    if (options.text_tower) {
      append(tensors, siglip_text_tensors(geometry, dtype, options.text, options.position_ids));
    }
    return tensors;
  }
  // open_clip and timm both start from the resolved trunk, and a resolution error stops here.
  auto trunk = layout_trunk(options);
  if (!trunk) return std::unexpected(std::move(trunk.error()));
  // timm has no name prefix and no text tower, because check_format has already refused
  // --text-tower.
  if (options.format == CheckpointFormat::timm) return timm_trunk_tensors(*trunk, "", dtype);
  const TextSizes text = open_clip_text_sizes(*trunk, options.text);
  if (options.clip) {
    // CLIP's text tower sits at the top level with a bare projection.
    std::vector<PlannedTensor> tensors =
        open_clip_native_vision_tensors(*trunk, text.projection_size, dtype);
    append(tensors, open_clip_text_tensors(text, TextProjection::parameter, "", dtype));
    append(tensors, open_clip_logit_tensors(false, options.layouts.nonscalar_logit_scale, dtype));
    return tensors;
  }
  // SigLIP under open_clip puts the timm trunk under "visual.trunk." and the text tower under
  // "text.", with the projection kind chosen by --text-projection.
  std::vector<PlannedTensor> tensors = timm_trunk_tensors(*trunk, "visual.trunk.", dtype);
  append(tensors, open_clip_text_tensors(text, options.layouts.text_projection, "text.", dtype));
  append(tensors, open_clip_logit_tensors(true, options.layouts.nonscalar_logit_scale, dtype));
  return tensors;
}

// A zip local-file header of "archive/data.pkl" (stored, with its CRC) and
// the protocol-2 pickle of an empty dict: how a torch.save file starts.
constexpr char torch_zip_start[] =
    "PK\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\xf2\x91\x02\xc5\x06\x00\x00\x00"
    "\x06\x00\x00\x00\x10\x00\x00\x00"
    "archive/data.pkl"
    "\x80\x02}q\x00.";

}  // namespace

// config_text and config_layout, when given, replace the real text sizes and layout in the
// configuration only, so it can disagree with the tensors.
ConfigOptions config_options(const CheckpointOptions& options) {
  return ConfigOptions{.all_vision_keys = options.all_vision_keys,
                       .text = options.config_text.value_or(options.text),
                       .layout = options.config_layout.value_or(options.layout),
                       .omit_keys = options.omit_keys,
                       .add_keys = options.add_keys,
                       .clip = options.clip};
}

std::string_view config_file_name(CheckpointFormat format) {
  // Only open_clip has its own file names; the other formats share config.json.
  return format == CheckpointFormat::open_clip ? "open_clip_config.json" : "config.json";
}

std::string_view weights_file_name(CheckpointFormat format) {
  // single_weights_file is the common name of the unsharded weights for transformers and timm.
  return format == CheckpointFormat::open_clip ? "open_clip_model.safetensors"
                                               : single_weights_file;
}

std::string_view pickle_file_name(CheckpointFormat format) {
  return format == CheckpointFormat::open_clip ? "open_clip_pytorch_model.bin"
                                               : "pytorch_model.bin";
}

// sizeof counts the literal's terminating NUL, so one is subtracted. The explicit length keeps the
// embedded zero bytes, which a view built from a bare char pointer would stop at.
std::string_view pickle_file_bytes() { return {torch_zip_start, sizeof torch_zip_start - 1}; }

// Resolves the timm architecture for open_clip and timm. Without --architecture, the default is
// chosen by --clip, and the same default names appear in apply_architecture.
std::expected<VisionTrunk, std::string> layout_trunk(const CheckpointOptions& options) {
  const LayoutOptions& layouts = options.layouts;
  const std::string_view architecture = layouts.architecture
                                            ? std::string_view(*layouts.architecture)
                                        : options.clip ? "vit_base_patch16_clip_224"
                                                       : "vit_base_patch16_siglip_224";
  auto trunk = resolve_trunk(architecture, layouts.model_args, layouts.num_classes);
  // A resolution error from resolve_trunk is passed on unchanged.
  if (!trunk) return trunk;
  // A mismatch in either direction is refused; for example, --clip with a SigLIP architecture
  // fails, and so does a CLIP architecture without --clip.
  if (options.clip != (trunk->kind == TrunkKind::clip)) {
    return std::unexpected(options.clip ? "a CLIP checkpoint needs a CLIP architecture, not " +
                                              json_quoted(trunk->architecture)
                                        : "a SigLIP checkpoint needs a SigLIP architecture, not " +
                                              json_quoted(trunk->architecture));
  }
  if (options.format == CheckpointFormat::open_clip && !options.clip &&
      trunk->num_classes != 0) {
    // timm_proj "none": the trunk is built without a classifier.
    return std::unexpected(std::string("an open_clip trunk has no classifier head"));
  }
  return trunk;
}

// Validation runs in this order: element type, format rules, configuration keys, generation,
// edits. Because extras are appended after the shape and type edits, --shape, --omit and
// --tensor-dtype never reach them, while --repeat can name one.
std::expected<std::vector<PlannedTensor>, std::string> checkpoint_tensors(
    const Geometry& geometry, const CheckpointOptions& options) {
  if (!element_bits(options.dtype)) {
    return std::unexpected("unknown element type " + json_quoted(options.dtype));
  }
  if (auto format = check_format(options); !format) {
    return std::unexpected(std::move(format.error()));
  }
  // The configuration is built here only to validate its keys; the text is discarded and rebuilt
  // in plan_checkpoint.
  if (auto config = configuration(geometry, options); !config) {
    return std::unexpected(std::move(config.error()));
  }
  auto generated = generated_tensors(geometry, options);
  if (!generated) return generated;
  std::vector<PlannedTensor>& tensors = *generated;
  // Each --omit removes one tensor, so naming the same tensor twice fails on the second, since it
  // is already gone.
  for (const std::string& name : options.omit) {
    const auto found = find_tensor(tensors, name);
    if (found == tensors.end()) {
      return std::unexpected("no generated tensor " + json_quoted(name) + " to omit");
    }
    tensors.erase(found);
  }
  for (const ShapeOverride& override : options.shapes) {
    const auto found = find_tensor(tensors, override.name);
    if (found == tensors.end()) {
      return std::unexpected("no generated tensor " + json_quoted(override.name) + " to reshape");
    }
    // The whole shape is replaced and the element type is kept.
    found->shape = override.shape;
  }
  for (const DtypeOverride& override : options.dtypes) {
    if (auto retyped = retype(tensors, override); !retyped) {
      return std::unexpected(std::move(retyped.error()));
    }
  }
  tensors.insert(tensors.end(), options.extra.begin(), options.extra.end());
  // Each --repeat copies the first tensor of that name to the end, so naming it twice adds two
  // copies.
  for (const std::string& name : options.repeat) {
    const auto found = find_tensor(tensors, name);
    if (found == tensors.end()) {
      return std::unexpected("no tensor " + json_quoted(name) + " to repeat");
    }
    tensors.push_back(*found);
  }
  // std::move on the reference moves the vector out of `generated` instead of copying it.
  return std::move(tensors);
}

// Builds the full plan: the edited tensor list, its header layout, the value check, the weight
// files, and the configuration text and file names. Every failure is returned as a message, and
// nothing is written.
std::expected<CheckpointPlan, std::string> plan_checkpoint(const Geometry& geometry,
                                                           const CheckpointOptions& options) {
  auto tensors = checkpoint_tensors(geometry, options);
  if (!tensors) return std::unexpected(std::move(tensors.error()));
  const HeaderOptions header{.metadata = options.metadata, .repeatable_names = options.repeat};
  // repeatable_names lets the repeated names through the layout check. The byte lengths it yields
  // drive how the tensors are split into files.
  auto layout = safetensors_layout(*tensors, header);
  if (!layout) return std::unexpected(std::move(layout.error()));
  // Checks the --fill and --values entries against the planned tensors before any file is planned.
  if (auto values = check_tensor_values(*tensors, options.values); !values) {
    return std::unexpected(std::move(values.error()));
  }
  if (!options.repeat.empty() && options.shards.count != 0) {
    // The second entry must share the first one's header.
    return std::unexpected(std::string("a repeated tensor needs a single weight file"));
  }
  auto weights = plan_weight_files(*tensors, layout->byte_lengths, options.shards);
  if (!weights) return std::unexpected(std::move(weights.error()));
  // A duplicated tensor makes a shard's layout differ from the single file's.
  for (const WeightFile& file : weights->files) {
    if (auto checked = safetensors_layout(file.tensors, header); !checked) {
      return std::unexpected(file.name + ": " + checked.error());
    }
  }
  // Rebuilt here after checkpoint_tensors has already validated the same keys.
  auto config = configuration(geometry, options);
  if (!config) return std::unexpected(std::move(config.error()));
  CheckpointPlan plan{std::move(*config), std::move(*weights),
                      std::string(config_file_name(options.format)), {}};
  if (options.format == CheckpointFormat::open_clip) {
    // check_format refused shards for open_clip; the front weight file takes open_clip's weight
    // file name.
    plan.weights.files.front().name = weights_file_name(options.format);
  }
  if (options.pickle != PickleFiles::none) {
    // Added for both --pickle-too and --pickle-only.
    plan.other_files.emplace_back(pickle_file_name(options.format), pickle_file_bytes());
  }
  if (options.pickle == PickleFiles::only) {
    // The weight files are still planned and checked, but are marked so that write_model_directory
    // skips them. check_format has refused shards in this case.
    for (WeightFile& file : plan.weights.files) file.written = false;
  }
  return plan;
}

// Plans first, so an option error leaves the directory untouched. The files are then written in
// this order: configuration, weight files, index, other files. The first failure returns at once,
// and the files already written stay.
std::expected<void, std::string> write_model_directory(const std::filesystem::path& directory,
                                                       const Geometry& geometry,
                                                       const CheckpointOptions& options) {
  auto plan = plan_checkpoint(geometry, options);
  if (!plan) return std::unexpected(std::move(plan.error()));

  // An empty path means the current directory, which is not created.
  if (!directory.empty()) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      return std::unexpected("cannot create directory " + directory.string() + ": " +
                             error.message());
    }
  }
  const auto write_text = [&](std::string_view name, const std::string& text) {
    return write_file(directory / name, text, text.size(), DataFill::hole);
  };
  if (auto written = write_text(plan->config_file, plan->config); !written) return written;
  // Built from the same metadata and repeated names as the plan's HeaderOptions, so the headers
  // written match the layouts checked in plan_checkpoint.
  WriteOptions write{.header = {.metadata = options.metadata, .repeatable_names = options.repeat},
                     .fill = options.fill,
                     .random_seed = options.random_seed};
  for (const WeightFile& file : plan->weights.files) {
    if (!file.written) continue;
    // Each file gets the values of the tensors it holds.
    write.values.clear();
    // A value reaches every file that holds its tensor, so a tensor written into two shards gets
    // its values in both.
    for (const TensorValues& value : options.values) {
      if (std::any_of(file.tensors.begin(), file.tensors.end(),
                      [&](const PlannedTensor& t) { return t.name == value.name; })) {
        write.values.push_back(value);
      }
    }
    if (auto written = write_safetensors(directory / file.name, file.tensors, write); !written) {
      return written;
    }
  }
  // Present only when the weights were split into shards.
  if (plan->weights.index) {
    if (auto written = write_text(shard_index_file, *plan->weights.index); !written) return written;
  }
  // Holds the pickle file when one was requested; its bytes are written like the configuration
  // text.
  for (const auto& [name, bytes] : plan->other_files) {
    if (auto written = write_text(name, bytes); !written) return written;
  }
  return {};
}

}  // namespace tolva
