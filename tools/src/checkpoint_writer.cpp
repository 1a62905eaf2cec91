#include "tolva/tools/checkpoint_writer.hpp"

#include <algorithm>
#include <system_error>

#include "file_output.hpp"
#include "json_text.hpp"
#include "tolva/tools/element_type.hpp"
#include "tolva/tools/siglip_inventory.hpp"

namespace tolva {
namespace {

std::vector<PlannedTensor>::iterator find_tensor(std::vector<PlannedTensor>& tensors,
                                              std::string_view name) {
  return std::find_if(tensors.begin(), tensors.end(),
                      [&](const PlannedTensor& tensor) { return tensor.name == name; });
}

}  // namespace

std::expected<std::vector<PlannedTensor>, std::string> checkpoint_tensors(
    const Geometry& geometry, const CheckpointOptions& options) {
  if (!element_bits(options.dtype)) {
    return std::unexpected("unknown element type " + json_quoted(options.dtype));
  }
  if (!options.all_vision_keys && geometry.num_channels != 3) {
    // Without the key a reader takes 3 channels, and the tensors would not match.
    return std::unexpected("a config.json without num_channels means 3 channels, not " +
                           std::to_string(geometry.num_channels));
  }
  std::vector<PlannedTensor> tensors = siglip_vision_tensors(geometry, options.dtype);
  if (options.text_tower) {
    auto text = siglip_text_tensors(geometry, options.dtype, options.text);
    tensors.insert(tensors.end(), std::make_move_iterator(text.begin()),
                   std::make_move_iterator(text.end()));
  }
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
    found->shape = override.shape;
  }
  tensors.insert(tensors.end(), options.extra.begin(), options.extra.end());
  return tensors;
}

std::expected<void, std::string> write_model_directory(const std::filesystem::path& directory,
                                                       const Geometry& geometry,
                                                       const CheckpointOptions& options) {
  auto tensors = checkpoint_tensors(geometry, options);
  if (!tensors) return std::unexpected(std::move(tensors.error()));
  auto layout = safetensors_layout(*tensors, HeaderOptions{.metadata = options.metadata});
  if (!layout) return std::unexpected(std::move(layout.error()));
  const std::string config =
      config_json(geometry, ConfigOptions{.all_vision_keys = options.all_vision_keys,
                                          .text = options.text});

  if (!directory.empty()) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
      return std::unexpected("cannot create directory " + directory.string() + ": " +
                             error.message());
    }
  }
  if (auto written = write_file(directory / "config.json", config, config.size(), DataFill::hole);
      !written) {
    return written;
  }
  return write_safetensors(directory / "model.safetensors", *layout, options.fill);
}

}  // namespace tolva
