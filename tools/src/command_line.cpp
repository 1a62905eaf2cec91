/*
 * Parses the tolva-make-checkpoint arguments into a CommandLine. Each argument is a flag, an
 * option with a value (after '=' or as the next argument), or the output directory. Table-driven
 * options are set through member pointers, and the rest go to apply_value. The vision sizes,
 * --num-patches and --no-head are only collected in the loop and applied after it, so their order
 * against --geometry or --layout does not matter. They go onto the preset geometry for
 * transformers, or through apply_architecture into timm model arguments for open_clip and timm.
 * The first bad argument ends parsing with a message.
 */
#include "command_line.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "json_text.hpp"
#include "tolva/tools/element_type.hpp"
#include "tolva/tools/timm_architecture.hpp"

namespace tolva {
namespace {

// Returned by usage_text. An option added to the tables below also needs its description here.
constexpr std::string_view usage = R"(usage: tolva-make-checkpoint [options] OUTPUT_DIRECTORY

Writes OUTPUT_DIRECTORY/config.json and the weights (model.safetensors, or
shards and model.safetensors.index.json) of a SigLIP checkpoint of the chosen
layout and geometry. The tensor data is a hole (it reads as zeros and takes no
disk space) unless --zeros or --random is given.

Layout and vision geometry (a preset, then single sizes on top of it):
  --layout NAME              Hugging Face transformers: siglip (default),
                             siglip_vision_model, siglip2 or
                             siglip2_vision_model; or open_clip
                             (open_clip_config.json and
                             open_clip_model.safetensors, both towers) or timm
                             (config.json with "architecture" and
                             model.safetensors, the image tower alone)
  --geometry NAME            tiny (default), base or so400m
  --hidden-size N            width of the token vectors
  --image-size N             side of the input image in pixels (SigLIP)
  --intermediate-size N      inner width of each MLP
  --heads N                  attention heads per layer
  --channels N               colour channels of the image
  --layers N                 number of encoder layers
  --patch-size N             side of one image patch in pixels
  --num-patches N            sequence length of a SigLIP2 tower
                             (default (image size / patch size)^2)
  --no-head                  no attention-pooling head
                             ("vision_use_head": false)

open_clip and timm (the geometry is a timm architecture; the single sizes
above override it, written as timm's "model_args" or open_clip's
vision_cfg.timm_model_kwargs, and --intermediate-size as an mlp_ratio):
  --architecture NAME        timm architecture, e.g. vit_so400m_patch14_siglip_384,
                             vit_base_patch16_siglip_gap_224,
                             naflexvit_base_patch16_siglip (default
                             vit_base_patch16_siglip_224; with --clip
                             vit_base_patch16_clip_224)
  --global-pool NAME         map or avg, overriding the architecture's
  --num-classes N            timm: rows of the classifier head (default 0; a
                             CLIP tower: its projection width)
  --text-projection KIND     open_clip: linear (weight and bias, default), none
                             (proj_type "none") or parameter (a bare [W, E])
  --nonscalar-logit-scale    open_clip: logit_scale and logit_bias as [1], not 0-d
  --config-image-size N      open_clip: the vision_cfg.image_size to write
                             instead of the trunk's (NaFlex configurations)
  --legacy-config            timm: the pretrained fields at the top level of
                             config.json instead of "pretrained_cfg"
  --clip                     a CLIP checkpoint instead of SigLIP: model_type clip
                             (siglip_vision_model: clip_vision_model), open_clip's
                             native CLIP towers, or a timm CLIP architecture
  --pickle-too               also write pytorch_model.bin
                             (open_clip_pytorch_model.bin): the first bytes of a
                             torch zip archive
  --pickle-only              write that file instead of the safetensors weights

Text tower (sizes default to the vision tower's; open_clip always has one,
its context_length the positions):
  --text-tower               add a text tower, logit_scale and logit_bias (the
                             full layouts, siglip and siglip2, need it)
  --vocab-size N             vocabulary (default 32000)
  --text-positions N         max_position_embeddings (default 64)
  --text-hidden-size N       width of the text tower
  --text-intermediate-size N inner width of its MLPs
  --text-layers N            number of its encoder layers
  --text-heads N             attention heads per layer
  --projection-size N        rows of text_model.head (default: the text width;
                             written to config.json only when given); open_clip:
                             embed_dim (default: the vision width)

config.json (KEY is vision_config.NAME, text_config.NAME, vision_config,
text_config or model_type; a vision-only layout's vision_config.NAME is its
top-level NAME; open_clip and timm: the dotted path of any key, such as
model_cfg.text_cfg.proj_bias or pretrained_cfg.crop_pct):
  --omit-key KEY             leave a key out, so that a reader takes its default
                             (refused when that default differs; repeatable)
  --add-key KEY              write a key that is left out unless asked for:
                             vision_config.model_type,
                             vision_config.vision_use_head,
                             text_config.projection_size; timm:
                             pretrained_cfg.tag, pretrained_cfg.crop_mode,
                             pretrained_cfg.pool_size (repeatable)
  --minimal-config           leave out vision num_channels and layer_norm_eps

Tensors:
  --dtype NAME               element type of the generated tensors (default F16)
  --tensor-dtype PATTERN=NAME
                             another element type for a generated tensor, or
                             for every one whose name starts with PREFIX when
                             PATTERN is PREFIX* (position_ids buffers only when
                             named exactly; repeatable)
  --position-ids             add the position_ids buffers (I64) of older saves
  --omit NAME                leave out a generated tensor (repeatable)
  --shape NAME=D0,D1,...     give a generated tensor another shape (repeatable;
                             no sizes after '=' makes it a scalar)
  --extra NAME:DTYPE:D0,...  append a tensor (repeatable; no sizes = scalar)
  --repeat NAME              name the tensor twice in its header: a second entry
                             with its own data after every other tensor

Data:
  --zeros                    write the data as zero bytes, not a hole
  --random SEED              write random finite values (the same for the same
                             seed and tensor name)
  --fill NAME=HEX            fill a tensor with the bytes HEX repeated
                             (repeatable)
  --values NAME=FILE         a tensor's exact bytes, read from FILE (repeatable)
  --no-metadata              leave "__metadata__" out of the header

Shards (faults for tests of a checker take tensor names or shard numbers):
  --shards K                 split the tensors over K files and write the index
  --single-file-too          also write model.safetensors with every tensor
  --drop-shard I             do not write shard I (repeatable)
  --misplace NAME            the index maps the tensor to the next shard
  --duplicate NAME           the tensor is written into the next shard as well
  --unlist NAME              the index leaves the tensor out
  --total-size N             write N as the index's total_size
  --stray-file NAME          also write NAME, a weight file no index names

  --help                     show this text

Exit status: 0 written, 1 the files could not be written, 2 bad options.
)";

// Accepts only decimal digits spanning the whole text. An empty text, a sign or space in front,
// trailing text such as "12x", or a value beyond 2^64 - 1 gives nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "D0,D1,..." into sizes; the empty text is the empty shape of a scalar.
std::optional<std::vector<std::uint64_t>> parse_dimensions(std::string_view text) {
  // For example, "3,4" gives {3, 4} and "" gives {}. "3,,4" and "3," fail because their empty
  // piece fails parse_number.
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

// An option that sets, or appends to, one field of a settings record.
template <typename Owner, typename Field>
struct FieldOption {
  std::string_view name;
  Field Owner::*field;
};

// apply_architecture and the final loop index `sizes` by position in this table, so its order is
// shared with that array.
constexpr FieldOption<Geometry, std::uint64_t> size_options[] = {
    {"--hidden-size", &Geometry::hidden_size},
    {"--image-size", &Geometry::image_size},
    {"--intermediate-size", &Geometry::intermediate_size},
    {"--heads", &Geometry::num_attention_heads},
    {"--channels", &Geometry::num_channels},
    {"--layers", &Geometry::num_hidden_layers},
    {"--patch-size", &Geometry::patch_size},
};

// Text sizes are optional and are stored directly while the loop runs.
constexpr FieldOption<TextGeometry, std::optional<std::uint64_t>> text_size_options[] = {
    {"--text-hidden-size", &TextGeometry::hidden_size},
    {"--text-intermediate-size", &TextGeometry::intermediate_size},
    {"--text-layers", &TextGeometry::num_hidden_layers},
    {"--text-heads", &TextGeometry::num_attention_heads},
    {"--projection-size", &TextGeometry::projection_size},
};

// Options whose value is a name collected into a list.
constexpr FieldOption<CheckpointOptions, std::vector<std::string>> name_list_options[] = {
    {"--omit", &CheckpointOptions::omit},
    {"--omit-key", &CheckpointOptions::omit_keys},
    {"--add-key", &CheckpointOptions::add_keys},
    {"--repeat", &CheckpointOptions::repeat},
};

constexpr FieldOption<ShardOptions, std::vector<std::string>> shard_name_options[] = {
    {"--misplace", &ShardOptions::misplace},
    {"--duplicate", &ShardOptions::duplicate},
    {"--unlist", &ShardOptions::unlist},
    {"--stray-file", &ShardOptions::stray_files},
};

// Every option that takes a value must be in some table or in this list, or takes_value reports it
// as unknown. All of these are handled in apply_value.
constexpr std::string_view valued_options[] = {
    "--geometry", "--dtype", "--vocab-size", "--shape", "--extra", "--layout", "--num-patches",
    "--text-positions", "--tensor-dtype", "--random", "--fill", "--values", "--shards",
    "--drop-shard", "--total-size", "--architecture", "--global-pool", "--num-classes",
    "--text-projection", "--config-image-size",
};

constexpr std::string_view flag_options[] = {
    "--text-tower", "--minimal-config", "--no-metadata", "--zeros", "--help",
    "--no-head", "--position-ids", "--single-file-too", "--clip", "--nonscalar-logit-scale",
    "--legacy-config", "--pickle-too", "--pickle-only",
};

// An option takes a value if any table or valued_options names it.
bool takes_value(std::string_view option) {
  const auto named = [&](const auto& table) {
    return std::any_of(std::begin(table), std::end(table),
                       [&](const auto& entry) { return entry.name == option; });
  };
  return named(size_options) || named(text_size_options) || named(name_list_options) ||
         named(shard_name_options) ||
         std::find(std::begin(valued_options), std::end(valued_options), option) !=
             std::end(valued_options);
}

bool is_flag(std::string_view option) {
  return std::find(std::begin(flag_options), std::end(flag_options), option) !=
         std::end(flag_options);
}

// "NAME=VALUE", split at the last '=' so that a name may contain one.
std::optional<std::pair<std::string, std::string_view>> split_assignment(std::string_view text) {
  // The split is at the last '=': "a=b=3" gives name "a=b" and value "3". The name may come out
  // empty, which callers check where it matters.
  const auto equals = text.rfind('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, equals)), text.substr(equals + 1)};
}

// Reads two hex digits per byte; for example, "0aff" gives the bytes 0x0a and 0xff. An odd length,
// a non-hex digit or a sign in a pair fails, and "" gives no bytes.
std::optional<std::string> parse_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    if (error != std::errc{} || end != text.data() + i + 2 || text[i] == '+' || text[i] == '-') {
      return std::nullopt;
    }
    bytes += static_cast<char>(value);
  }
  return bytes;
}

// For example, "a:b:F32:2,3" gives name "a:b", type F32 and shape {2, 3}, and "x:F16:" gives a
// scalar.
std::expected<PlannedTensor, std::string> parse_extra(std::string_view text) {
  // The sizes follow the last colon and the element type the one before, so
  // a name may itself contain colons.
  const auto dims_colon = text.rfind(':');
  // With the last colon at 0, searching from dims_colon - 1 would wrap and find that same colon
  // again, so this case counts as having no type colon.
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
  auto assignment = split_assignment(text);
  if (!assignment) {
    return std::unexpected("invalid --shape " + json_quoted(text) + ", expected NAME=D0,D1,...");
  }
  auto shape = parse_dimensions(assignment->second);
  if (!shape) return std::unexpected("invalid sizes in --shape " + json_quoted(text));
  return ShapeOverride{std::move(assignment->first), std::move(*shape)};
}

// The options that take a value beyond the size tables.
std::expected<void, std::string> apply_value(CommandLine& command, std::string_view option,
                                             std::string_view value) {
  CheckpointOptions& options = command.options;
  const auto invalid = [&](std::string_view what) {
    return std::unexpected("invalid " + std::string(what) + " " + json_quoted(value) + " for " +
                           std::string(option));
  };
  if (option == "--geometry") {
    const auto preset = geometry_preset(value);
    if (!preset) {
      return std::unexpected("unknown geometry " + json_quoted(value) +
                             ", expected tiny, base or so400m");
    }
    command.geometry = *preset;
    // Recorded so that open_clip and timm can refuse --geometry later.
    command.geometry_named = true;
  } else if (option == "--layout") {
    // A transformers layout name also resets the format, so the last --layout given wins.
    // open_clip and timm leave the transformers layout as it was.
    if (const auto layout = layout_from_name(value)) {
      options.layout = *layout;
      options.format = CheckpointFormat::transformers;
    } else if (const auto format = format_from_name(value);
               format && *format != CheckpointFormat::transformers) {
      options.format = *format;
    } else {
      return std::unexpected("unknown layout " + json_quoted(value) +
                             ", expected siglip, siglip_vision_model, siglip2, "
                             "siglip2_vision_model, open_clip or timm");
    }
  } else if (option == "--architecture") {
    if (!find_timm_architecture(value)) {
      return std::unexpected("unknown timm architecture " + json_quoted(value));
    }
    // Stored only here; apply_architecture uses it, and the transformers path refuses it after the
    // loop.
    command.architecture = value;
  } else if (option == "--global-pool") {
    const auto pool = pool_from_name(value);
    // The token pool has a name too, but it is not accepted for this option.
    if (!pool || *pool == TrunkPool::token) {
      return std::unexpected("unknown pool " + json_quoted(value) +
                             " for --global-pool, expected map or avg");
    }
    options.layouts.model_args.global_pool = *pool;
  } else if (option == "--num-classes" || option == "--config-image-size") {
    const auto count = parse_number(value);
    if (!count) return invalid("size");
    (option == "--num-classes" ? options.layouts.num_classes
                               : options.layouts.config_image_size) = *count;
  } else if (option == "--text-projection") {
    if (value == "linear") {
      options.layouts.text_projection = TextProjection::linear;
    } else if (value == "none") {
      options.layouts.text_projection = TextProjection::none;
    } else if (value == "parameter") {
      options.layouts.text_projection = TextProjection::parameter;
    } else {
      return std::unexpected("unknown projection " + json_quoted(value) +
                             " for --text-projection, expected linear, none or parameter");
    }
  } else if (option == "--dtype") {
    if (!element_bits(value)) {
      return std::unexpected("unknown element type " + json_quoted(value) + " for --dtype");
    }
    options.dtype = value;
  } else if (option == "--vocab-size" || option == "--text-positions") {
    const auto size = parse_number(value);
    if (!size) return invalid("size");
    (option == "--vocab-size" ? options.text.vocab_size : options.text.max_position_embeddings) =
        *size;
  } else if (option == "--shape") {
    auto shape = parse_shape(value);
    if (!shape) return std::unexpected(std::move(shape.error()));
    options.shapes.push_back(std::move(*shape));
  } else if (option == "--extra") {
    auto extra = parse_extra(value);
    if (!extra) return std::unexpected(std::move(extra.error()));
    options.extra.push_back(std::move(*extra));
  } else if (option == "--tensor-dtype") {
    auto assignment = split_assignment(value);
    if (!assignment || assignment->first.empty()) {
      return std::unexpected("invalid --tensor-dtype " + json_quoted(value) +
                             ", expected PATTERN=DTYPE");
    }
    if (!element_bits(assignment->second)) {
      return std::unexpected("unknown element type " + json_quoted(assignment->second) +
                             " in --tensor-dtype " + json_quoted(value));
    }
    options.dtypes.push_back({std::move(assignment->first), std::string(assignment->second)});
  } else if (option == "--random") {
    const auto seed = parse_number(value);
    if (!seed) return invalid("seed");
    // --zeros and --random set the same fill field, so the later of the two wins.
    options.fill = DataFill::random;
    options.random_seed = *seed;
  } else if (option == "--fill") {
    auto assignment = split_assignment(value);
    const auto bytes = assignment ? parse_hex(assignment->second) : std::nullopt;
    // A missing '=', bad hex digits or an empty byte pattern all give the same message.
    if (!bytes || bytes->empty()) {
      return std::unexpected("invalid --fill " + json_quoted(value) + ", expected NAME=HEX");
    }
    options.values.push_back({std::move(assignment->first), repeated_bytes(*bytes)});
  } else if (option == "--values") {
    auto assignment = split_assignment(value);
    if (!assignment || assignment->second.empty()) {
      return std::unexpected("invalid --values " + json_quoted(value) + ", expected NAME=FILE");
    }
    // Only the path is recorded; no file is read during parsing.
    command.value_files.emplace_back(std::move(assignment->first),
                                     std::filesystem::path(assignment->second));
  } else if (option == "--shards" || option == "--drop-shard") {
    const auto number = parse_number(value);
    // Values up to 99999 are accepted, which keeps the cast to 32 bits exact. --shards 0 is
    // refused, while --drop-shard 0 is allowed.
    if (!number || *number > 99999 || (option == "--shards" && *number == 0)) {
      return invalid("shard count");
    }
    const auto count = static_cast<std::uint32_t>(*number);
    if (option == "--shards") {
      options.shards.count = count;
    } else {
      options.shards.drop.push_back(count);
    }
  } else if (option == "--total-size") {
    const auto size = parse_number(value);
    if (!size) return invalid("size");
    options.shards.total_size = *size;
  }
  return {};
}

// open_clip and timm: the architecture, with the single sizes as its
// constructor overrides.
std::expected<void, std::string> apply_architecture(
    CommandLine& command, std::span<const std::optional<std::uint64_t>> sizes,
    const std::optional<std::uint64_t>& num_patches, bool use_head) {
  const std::string layout(format_name(command.options.format));
  if (command.geometry_named) return std::unexpected("--geometry does not apply to the " + layout +
                                                     " layout; use --architecture");
  if (num_patches || !use_head) {
    return std::unexpected("--num-patches and --no-head do not apply to the " + layout +
                           " layout");
  }
  LayoutOptions& layouts = command.options.layouts;
  layouts.architecture = command.architecture;
  // The default names match layout_trunk's defaults. A name given with --architecture was already
  // found in apply_value.
  const auto architecture = find_timm_architecture(command.architecture.value_or(
      command.options.clip ? "vit_base_patch16_clip_224" : "vit_base_patch16_siglip_224"));
  if (!architecture) return std::unexpected(std::string("unknown timm architecture"));
  TimmModelArgs& args = layouts.model_args;
  // The first pass sets every direct argument and skips --intermediate-size; --channels has no
  // timm counterpart and is refused.
  for (std::size_t k = 0; k < std::size(size_options); ++k) {
    if (!sizes[k]) continue;
    const std::string_view option = size_options[k].name;
    if (option == "--hidden-size") args.embed_dim = sizes[k];
    if (option == "--image-size") args.img_size = sizes[k];
    if (option == "--heads") args.num_heads = sizes[k];
    if (option == "--layers") args.depth = sizes[k];
    if (option == "--patch-size") args.patch_size = sizes[k];
    if (option == "--channels") {
      return std::unexpected("--channels does not apply to the " + layout + " layout");
    }
  }
  // Runs after the first pass, so the ratio is taken against --hidden-size wherever it appeared,
  // or else against the architecture's width.
  for (std::size_t k = 0; k < std::size(size_options); ++k) {
    if (!sizes[k] || size_options[k].name != "--intermediate-size") continue;
    const std::uint64_t width = args.embed_dim.value_or(architecture->hidden_size);
    const double ratio = mlp_ratio_for(width, *sizes[k], architecture->mlp_ratio);
    if (ratio != architecture->mlp_ratio) args.mlp_ratio = ratio;
  }
  return {};
}

}  // namespace

std::string_view usage_text() { return usage; }

std::expected<CommandLine, std::string> parse_command_line(
    std::span<const std::string_view> args) {
  CommandLine command;
  // Indexed like size_options and applied only after every argument has been read.
  std::optional<std::uint64_t> sizes[std::size(size_options)];
  std::optional<std::filesystem::path> output;
  // Geometry settings that apply on top of the preset, like the sizes.
  std::optional<std::uint64_t> num_patches;
  bool use_head = true;
  // After "--", every argument is positional.
  bool options_ended = false;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" or a word without a dash is the output directory, and a second one fails.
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
    // "-h" is the only short form.
    if (arg == "-h") {
      option = "--help";
    } else if (const auto equals = arg.find('='); arg.starts_with("--") &&
                                                  equals != std::string_view::npos) {
      option = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }

    if (is_flag(option)) {
      // For example, "--help=x" is refused.
      if (value) return std::unexpected("option " + std::string(option) + " takes no value");
      if (option == "--help") command.help = true;
      if (option == "--text-tower") command.options.text_tower = true;
      if (option == "--minimal-config") command.options.all_vision_keys = false;
      if (option == "--no-metadata") command.options.metadata = false;
      if (option == "--zeros") command.options.fill = DataFill::zeros;
      if (option == "--no-head") use_head = false;
      if (option == "--position-ids") command.options.position_ids = true;
      if (option == "--single-file-too") command.options.shards.single_file_too = true;
      if (option == "--clip") command.options.clip = true;
      if (option == "--nonscalar-logit-scale") {
        command.options.layouts.nonscalar_logit_scale = true;
      }
      if (option == "--legacy-config") command.options.layouts.legacy_timm_config = true;
      if (option == "--pickle-too") command.options.pickle = PickleFiles::too;
      if (option == "--pickle-only") command.options.pickle = PickleFiles::only;
      continue;
    }
    if (!takes_value(option)) return std::unexpected("unknown option " + json_quoted(option));
    // The next argument is taken even if it starts with '-', so "--omit --zeros" omits a tensor
    // named "--zeros".
    if (!value) {
      if (i + 1 == args.size()) {
        return std::unexpected("option " + std::string(option) + " needs a value");
      }
      value = args[++i];
    }

    // An option sits in at most one table. `handled` keeps it from also reaching apply_value.
    bool handled = false;
    for (std::size_t k = 0; k < std::size(size_options); ++k) {
      if (size_options[k].name != option) continue;
      sizes[k] = parse_number(*value);
      if (!sizes[k]) {
        return std::unexpected("invalid size " + json_quoted(*value) + " for " + std::string(option));
      }
      handled = true;
    }
    for (const auto& entry : text_size_options) {
      if (entry.name != option) continue;
      const auto size = parse_number(*value);
      if (!size) {
        return std::unexpected("invalid size " + json_quoted(*value) + " for " + std::string(option));
      }
      command.options.text.*entry.field = *size;
      handled = true;
    }
    for (const auto& entry : name_list_options) {
      if (entry.name != option) continue;
      (command.options.*entry.field).emplace_back(*value);
      handled = true;
    }
    for (const auto& entry : shard_name_options) {
      if (entry.name != option) continue;
      (command.options.shards.*entry.field).emplace_back(*value);
      handled = true;
    }
    if (option == "--num-patches") {
      num_patches = parse_number(*value);
      if (!num_patches) {
        return std::unexpected("invalid size " + json_quoted(*value) + " for --num-patches");
      }
      handled = true;
    }
    if (handled) continue;
    if (auto applied = apply_value(command, option, *value); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
  }

  // --help skips the output check, but every argument has still been parsed, so a bad one still
  // fails.
  if (command.help) return command;
  if (!output) return std::unexpected(std::string("missing OUTPUT_DIRECTORY"));
  command.output_directory = std::move(*output);
  // open_clip and timm turn the sizes into model arguments and leave the preset geometry
  // untouched.
  if (command.options.format != CheckpointFormat::transformers) {
    if (auto applied = apply_architecture(command, sizes, num_patches, use_head); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    return command;
  }
  if (command.architecture) {
    return std::unexpected(std::string("--architecture needs --layout open_clip or timm"));
  }
  // The sizes are applied on top of the preset whatever their order against --geometry.
  for (std::size_t k = 0; k < std::size(size_options); ++k) {
    if (sizes[k]) command.geometry.*size_options[k].field = *sizes[k];
  }
  if (num_patches) command.geometry.num_patches = *num_patches;
  if (!use_head) command.geometry.use_head = false;
  return command;
}

}  // namespace tolva
