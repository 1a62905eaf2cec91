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

bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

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
  if (!any) {
    return std::unexpected("no generated tensor " + json_quoted(override.pattern) +
                           " to give another element type");
  }
  return {};
}

}  // namespace

ConfigOptions config_options(const CheckpointOptions& options) {
  return ConfigOptions{.all_vision_keys = options.all_vision_keys,
                       .text = options.text,
                       .layout = options.layout,
                       .omit_keys = options.omit_keys,
                       .add_keys = options.add_keys};
}

std::expected<std::vector<PlannedTensor>, std::string> checkpoint_tensors(
    const Geometry& geometry, const CheckpointOptions& options) {
  if (!element_bits(options.dtype)) {
    return std::unexpected("unknown element type " + json_quoted(options.dtype));
  }
  if (auto keys = check_config_keys(geometry, config_options(options)); !keys) {
    return std::unexpected(std::move(keys.error()));
  }
  std::vector<PlannedTensor> tensors =
      vision_tensors(geometry, options.layout, options.dtype, options.position_ids);
  if (options.text_tower) {
    auto text = siglip_text_tensors(geometry, options.dtype, options.text, options.position_ids);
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
  for (const DtypeOverride& override : options.dtypes) {
    if (auto retyped = retype(tensors, override); !retyped) {
      return std::unexpected(std::move(retyped.error()));
    }
  }
  tensors.insert(tensors.end(), options.extra.begin(), options.extra.end());
  for (const std::string& name : options.repeat) {
    const auto found = find_tensor(tensors, name);
    if (found == tensors.end()) {
      return std::unexpected("no tensor " + json_quoted(name) + " to repeat");
    }
    tensors.push_back(*found);
  }
  return tensors;
}

std::expected<CheckpointPlan, std::string> plan_checkpoint(const Geometry& geometry,
                                                           const CheckpointOptions& options) {
  auto tensors = checkpoint_tensors(geometry, options);
  if (!tensors) return std::unexpected(std::move(tensors.error()));
  const HeaderOptions header{.metadata = options.metadata, .repeatable_names = options.repeat};
  auto layout = safetensors_layout(*tensors, header);
  if (!layout) return std::unexpected(std::move(layout.error()));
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
  return CheckpointPlan{config_json(geometry, config_options(options)), std::move(*weights)};
}

std::expected<void, std::string> write_model_directory(const std::filesystem::path& directory,
                                                       const Geometry& geometry,
                                                       const CheckpointOptions& options) {
  auto plan = plan_checkpoint(geometry, options);
  if (!plan) return std::unexpected(std::move(plan.error()));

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
  if (auto written = write_text("config.json", plan->config); !written) return written;
  WriteOptions write{.header = {.metadata = options.metadata, .repeatable_names = options.repeat},
                     .fill = options.fill,
                     .random_seed = options.random_seed};
  for (const WeightFile& file : plan->weights.files) {
    if (!file.written) continue;
    // Each file gets the values of the tensors it holds.
    write.values.clear();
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
  if (plan->weights.index) {
    if (auto written = write_text(shard_index_file, *plan->weights.index); !written) return written;
  }
  return {};
}

}  // namespace tolva
