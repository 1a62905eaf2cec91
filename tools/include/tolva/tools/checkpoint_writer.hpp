#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tolva/tools/config_json.hpp"
#include "tolva/tools/geometry.hpp"
#include "tolva/tools/safetensors_writer.hpp"
#include "tolva/tools/planned_tensor.hpp"

namespace tolva {

struct ShapeOverride {
  std::string name{};
  std::vector<std::uint64_t> shape{};
};

struct CheckpointOptions {
  std::string dtype = "F16";              // element type of the generated tensors
  bool text_tower = false;                // add the text tower and the logit scalars
  TextGeometry text{};                    // sizes of that text tower
  std::vector<std::string> omit{};        // generated tensors to leave out, by name
  std::vector<ShapeOverride> shapes{};    // generated tensors to give another shape
  std::vector<PlannedTensor> extra{};        // further tensors, appended last
  bool all_vision_keys = true;            // config.json: eight vision keys, or the six required
  bool metadata = true;                   // "__metadata__": {"format": "pt"}
  DataFill fill = DataFill::hole;
};

// The checkpoint's tensors in data order: the vision inventory (and the text
// tower), without the omitted ones, with the overridden shapes, then the
// extra tensors. Naming a tensor to omit or reshape that is not generated is
// an error, so a misspelt name cannot silently leave the checkpoint complete.
// Omitting a tensor and adding an extra of the same name replaces it (at the
// end of the data section).
std::expected<std::vector<PlannedTensor>, std::string> checkpoint_tensors(
    const Geometry& geometry, const CheckpointOptions& options = {});

// Creates the directory (and its parents) if needed and writes config.json
// and model.safetensors into it. Everything is checked before anything is
// written.
std::expected<void, std::string> write_model_directory(const std::filesystem::path& directory,
                                                       const Geometry& geometry,
                                                       const CheckpointOptions& options = {});

}  // namespace tolva
