#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tolva/tools/checkpoint_format.hpp"
#include "tolva/tools/config_json.hpp"
#include "tolva/tools/config_layout.hpp"
#include "tolva/tools/geometry.hpp"
#include "tolva/tools/planned_tensor.hpp"
#include "tolva/tools/safetensors_writer.hpp"
#include "tolva/tools/shard_plan.hpp"
#include "tolva/tools/tensor_values.hpp"

namespace tolva {

struct ShapeOverride {
  std::string name{};
  std::vector<std::uint64_t> shape{};
};

// Another element type for some generated tensors: `pattern` is a tensor's
// name, or a prefix followed by '*' ("text_model.*"); a prefix leaves the
// position_ids buffers as they are.
struct DtypeOverride {
  std::string pattern{};
  std::string dtype{};
};

struct CheckpointOptions {
  std::string dtype = "F16";              // element type of the generated tensors
  bool text_tower = false;                // add the text tower and the logit scalars
  TextGeometry text{};                    // sizes of that text tower
  std::vector<std::string> omit{};        // generated tensors to leave out, by name
  std::vector<ShapeOverride> shapes{};    // generated tensors to give another shape
  std::vector<PlannedTensor> extra{};     // further tensors, appended last
  bool all_vision_keys = true;            // config.json: num_channels and layer_norm_eps too
  bool metadata = true;                   // "__metadata__": {"format": "pt"}
  DataFill fill = DataFill::hole;
  ConfigLayout layout = ConfigLayout::siglip;
  bool position_ids = false;              // the known position_ids buffers (I64)
  std::vector<std::string> omit_keys{};   // config.json keys to leave out (see ConfigOptions)
  std::vector<std::string> add_keys{};    // config.json keys written only on request
  std::vector<DtypeOverride> dtypes{};    // generated tensors of another element type
  std::vector<TensorValues> values{};     // data given for chosen tensors
  std::uint64_t random_seed = 0;          // for DataFill::random
  ShardOptions shards{};                  // one file, or shards and an index
  // Tensors the header names a second time: an entry of the same name, type
  // and shape with data of its own, after every other tensor. A reader keeps
  // the later entry; the earlier one's data becomes a gap.
  std::vector<std::string> repeat{};
  // The library whose files the directory holds. open_clip and timm take
  // their vision geometry from `layouts` (a timm architecture), not from the
  // Geometry; open_clip always has both towers, timm the image tower alone.
  CheckpointFormat format = CheckpointFormat::transformers;
  // A CLIP checkpoint instead of SigLIP, for testing that a reader tells them
  // apart: model_type clip / clip_vision_model (layouts siglip and
  // siglip_vision_model), open_clip's native CLIP tower, or a timm CLIP tower
  // (a *_clip_* architecture).
  bool clip = false;
  LayoutOptions layouts{};
  PickleFiles pickle = PickleFiles::none;  // torch pickle files (a few bytes of one)
  // transformers: a config.json written for another model than the weights
  // hold (its vision geometry, text sizes or layout), as when a configuration
  // is copied from a sibling checkpoint; the weights keep the geometry given.
  std::optional<Geometry> config_geometry{};
  std::optional<TextGeometry> config_text{};
  std::optional<ConfigLayout> config_layout{};
};

// The name of the configuration file and of the single weight file of a
// format: config.json and model.safetensors, or open_clip_config.json and
// open_clip_model.safetensors; the pickle twin pytorch_model.bin or
// open_clip_pytorch_model.bin.
std::string_view config_file_name(CheckpointFormat format);
std::string_view weights_file_name(CheckpointFormat format);
std::string_view pickle_file_name(CheckpointFormat format);

// The first bytes of a torch zip archive holding an empty pickled dict: what
// a reader that must never open pickle files sees.
std::string_view pickle_file_bytes();

// The vision trunk of the open_clip and timm formats.
std::expected<VisionTrunk, std::string> layout_trunk(const CheckpointOptions& options);

// The config.json options that the checkpoint options imply.
ConfigOptions config_options(const CheckpointOptions& options);

// The checkpoint's tensors in data order: the vision inventory of the layout
// (and the text tower), without the omitted ones, with the overridden shapes
// and element types, then the extra tensors. Naming a tensor to omit,
// reshape or retype that is not generated is an error, so a misspelt name
// cannot silently leave the checkpoint complete; so is a config.json key
// left out whose default would not match the tensors. Omitting a tensor and
// adding an extra of the same name replaces it (at the end of the data
// section). Repeated tensors come last.
std::expected<std::vector<PlannedTensor>, std::string> checkpoint_tensors(
    const Geometry& geometry, const CheckpointOptions& options = {});

// Everything a model directory gets, computed and checked before any file
// is written.
struct CheckpointPlan {
  std::string config;      // config.json (open_clip_config.json)
  ShardedWeights weights;  // the weight files and the index
  std::string config_file = "config.json";
  std::vector<std::pair<std::string, std::string>> other_files{};  // name, bytes
};

std::expected<CheckpointPlan, std::string> plan_checkpoint(const Geometry& geometry,
                                                           const CheckpointOptions& options = {});

// Creates the directory (and its parents) if needed and writes the
// configuration, the weight files, the index and pickle files into it. Everything is checked before
// anything is written.
std::expected<void, std::string> write_model_directory(const std::filesystem::path& directory,
                                                       const Geometry& geometry,
                                                       const CheckpointOptions& options = {});

}  // namespace tolva
