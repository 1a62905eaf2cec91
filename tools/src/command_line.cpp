#include "command_line.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "json_text.hpp"
#include "tolva/tools/element_type.hpp"

namespace tolva {
namespace {

constexpr std::string_view usage = R"(usage: tolva-make-checkpoint [options] OUTPUT_DIRECTORY

Writes OUTPUT_DIRECTORY/config.json and OUTPUT_DIRECTORY/model.safetensors for a
SigLIP checkpoint of the chosen geometry. The tensor data is a hole (it reads as
zeros and takes no disk space) unless --zeros is given.

Geometry (a preset, then single sizes on top of it):
  --geometry NAME            tiny (default), base or so400m
  --hidden-size N            width of the token vectors
  --image-size N             side of the input image in pixels
  --intermediate-size N      inner width of each MLP
  --heads N                  attention heads per layer
  --channels N               colour channels of the image
  --layers N                 number of encoder layers
  --patch-size N             side of one image patch in pixels

Tensors:
  --dtype NAME               element type of the generated tensors (default F16)
  --text-tower               add a text tower, logit_scale and logit_bias
  --vocab-size N             vocabulary of the text tower (default 32000)
  --omit NAME                leave out a generated tensor (repeatable)
  --shape NAME=D0,D1,...     give a generated tensor another shape (repeatable;
                             no sizes after '=' makes it a scalar)
  --extra NAME:DTYPE:D0,...  append a tensor (repeatable; no sizes = scalar)

Files:
  --minimal-config           write only the six required vision_config keys
  --no-metadata              leave "__metadata__" out of the header
  --zeros                    write the data section as zero bytes, not a hole
  --help                     show this text

Exit status: 0 written, 1 the files could not be written, 2 bad options.
)";

std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "D0,D1,..." into sizes; the empty text is the empty shape of a scalar.
std::optional<std::vector<std::uint64_t>> parse_dimensions(std::string_view text) {
  std::vector<std::uint64_t> shape;
  if (text.empty()) return shape;
  for (;;) {
    const auto comma = text.find(',');
    const auto size = parse_number(text.substr(0, comma));
    if (!size) return std::nullopt;
    shape.push_back(*size);
    if (comma == std::string_view::npos) return shape;
    text.remove_prefix(comma + 1);
  }
}

struct SizeOption {
  std::string_view name;
  std::uint64_t Geometry::*field;
};

constexpr SizeOption size_options[] = {
    {"--hidden-size", &Geometry::hidden_size},
    {"--image-size", &Geometry::image_size},
    {"--intermediate-size", &Geometry::intermediate_size},
    {"--heads", &Geometry::num_attention_heads},
    {"--channels", &Geometry::num_channels},
    {"--layers", &Geometry::num_hidden_layers},
    {"--patch-size", &Geometry::patch_size},
};

constexpr std::string_view valued_options[] = {
    "--geometry", "--dtype", "--vocab-size", "--omit", "--shape", "--extra",
};

constexpr std::string_view flag_options[] = {
    "--text-tower", "--minimal-config", "--no-metadata", "--zeros", "--help",
};

bool takes_value(std::string_view option) {
  for (const auto& size : size_options) {
    if (size.name == option) return true;
  }
  for (auto name : valued_options) {
    if (name == option) return true;
  }
  return false;
}

bool is_flag(std::string_view option) {
  for (auto name : flag_options) {
    if (name == option) return true;
  }
  return false;
}

std::expected<PlannedTensor, std::string> parse_extra(std::string_view text) {
  // The sizes follow the last colon and the element type the one before, so
  // a name may itself contain colons.
  const auto dims_colon = text.rfind(':');
  const auto type_colon =
      dims_colon == std::string_view::npos || dims_colon == 0 ? std::string_view::npos
                                                              : text.rfind(':', dims_colon - 1);
  if (type_colon == std::string_view::npos) {
    return std::unexpected("invalid --extra " + json_quoted(text) + ", expected NAME:DTYPE:D0,D1,...");
  }
  PlannedTensor tensor;
  tensor.name = text.substr(0, type_colon);
  tensor.dtype = text.substr(type_colon + 1, dims_colon - type_colon - 1);
  if (!element_bits(tensor.dtype)) {
    return std::unexpected("unknown element type " + json_quoted(tensor.dtype) + " in --extra " +
                           json_quoted(text));
  }
  auto shape = parse_dimensions(text.substr(dims_colon + 1));
  if (!shape) return std::unexpected("invalid sizes in --extra " + json_quoted(text));
  tensor.shape = std::move(*shape);
  return tensor;
}

std::expected<ShapeOverride, std::string> parse_shape(std::string_view text) {
  const auto equals = text.rfind('=');
  if (equals == std::string_view::npos) {
    return std::unexpected("invalid --shape " + json_quoted(text) + ", expected NAME=D0,D1,...");
  }
  auto shape = parse_dimensions(text.substr(equals + 1));
  if (!shape) return std::unexpected("invalid sizes in --shape " + json_quoted(text));
  return ShapeOverride{std::string(text.substr(0, equals)), std::move(*shape)};
}

}  // namespace

std::string_view usage_text() { return usage; }

std::expected<CommandLine, std::string> parse_command_line(
    std::span<const std::string_view> args) {
  CommandLine command;
  std::optional<std::uint64_t> sizes[std::size(size_options)];
  std::optional<std::filesystem::path> output;
  bool options_ended = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_ended || arg.size() < 2 || arg.front() != '-') {
      if (output) return std::unexpected("unexpected argument " + json_quoted(arg));
      output = std::filesystem::path(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    std::string_view option = arg;
    std::optional<std::string_view> value;
    if (arg == "-h") {
      option = "--help";
    } else if (const auto equals = arg.find('='); arg.starts_with("--") &&
                                                  equals != std::string_view::npos) {
      option = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }

    if (is_flag(option)) {
      if (value) return std::unexpected("option " + std::string(option) + " takes no value");
      if (option == "--help") command.help = true;
      if (option == "--text-tower") command.options.text_tower = true;
      if (option == "--minimal-config") command.options.all_vision_keys = false;
      if (option == "--no-metadata") command.options.metadata = false;
      if (option == "--zeros") command.options.fill = DataFill::zeros;
      continue;
    }
    if (!takes_value(option)) return std::unexpected("unknown option " + json_quoted(option));
    if (!value) {
      if (i + 1 == args.size()) {
        return std::unexpected("option " + std::string(option) + " needs a value");
      }
      value = args[++i];
    }

    bool handled = false;
    for (std::size_t k = 0; k < std::size(size_options); ++k) {
      if (size_options[k].name != option) continue;
      sizes[k] = parse_number(*value);
      if (!sizes[k]) {
        return std::unexpected("invalid size " + json_quoted(*value) + " for " + std::string(option));
      }
      handled = true;
    }
    if (handled) continue;

    if (option == "--geometry") {
      const auto preset = geometry_preset(*value);
      if (!preset) {
        return std::unexpected("unknown geometry " + json_quoted(*value) +
                               ", expected tiny, base or so400m");
      }
      command.geometry = *preset;
    } else if (option == "--dtype") {
      if (!element_bits(*value)) {
        return std::unexpected("unknown element type " + json_quoted(*value) + " for --dtype");
      }
      command.options.dtype = *value;
    } else if (option == "--vocab-size") {
      const auto vocab = parse_number(*value);
      if (!vocab) return std::unexpected("invalid size " + json_quoted(*value) + " for --vocab-size");
      command.options.text.vocab_size = *vocab;
    } else if (option == "--omit") {
      command.options.omit.emplace_back(*value);
    } else if (option == "--shape") {
      auto shape = parse_shape(*value);
      if (!shape) return std::unexpected(std::move(shape.error()));
      command.options.shapes.push_back(std::move(*shape));
    } else if (option == "--extra") {
      auto extra = parse_extra(*value);
      if (!extra) return std::unexpected(std::move(extra.error()));
      command.options.extra.push_back(std::move(*extra));
    }
  }

  if (command.help) return command;
  if (!output) return std::unexpected(std::string("missing OUTPUT_DIRECTORY"));
  command.output_directory = std::move(*output);
  for (std::size_t k = 0; k < std::size(size_options); ++k) {
    if (sizes[k]) command.geometry.*size_options[k].field = *sizes[k];
  }
  return command;
}

}  // namespace tolva
