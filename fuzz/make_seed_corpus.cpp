// Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/:
// configurations and headers from the checkpoint writer (tiny geometry, so the
// files stay small) and hand-made inputs for the failures worth starting from.
//
//   make_seed_corpus fuzz/corpus
//
// File names are fixed, so running it again rewrites the same seeds.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/config_json.hpp"
#include "tolva/tools/config_layout.hpp"
#include "tolva/tools/layout_config.hpp"
#include "tolva/tools/timm_architecture.hpp"
#include "tolva/tools/geometry.hpp"
#include "tolva/tools/safetensors_writer.hpp"

namespace {

using namespace tolva;
namespace fs = std::filesystem;

fs::path g_root;
int g_failures = 0;

void write_seed(std::string_view target, std::string_view name, std::string_view bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s/%s\n", std::string(target).c_str(), std::string(name).c_str());
    ++g_failures;
  }
}

std::string le64(std::uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// A whole file: length, header, data bytes.
std::string file_of(std::string_view header, std::string_view data) {
  return le64(header.size()) + std::string(header) + std::string(data);
}

// The tensor-index target's second form: header, then the data length.
std::string header_with_data_length(const SafetensorsLayout& layout) {
  return le64(layout.header.size()) + layout.header + le64(layout.data_size);
}

void config_seeds() {
  constexpr std::string_view target = "config_reader";
  const struct {
    std::string_view name;
    Geometry geometry;
  } geometries[] = {{"tiny", Geometry::tiny()}, {"base", Geometry::base()}, {"so400m", Geometry::so400m()}};
  for (const auto& [name, geometry] : geometries) {
    write_seed(target, std::string(name) + ".json", config_json(geometry));
    write_seed(target, std::string(name) + "-six-keys.json", config_json(geometry, {.all_vision_keys = false}));
  }
  // The reader's blocks are 16 KiB: a configuration whose vision record lies
  // across the first block boundary.
  std::string padded = config_json(Geometry::base());
  padded.insert(1, "\n  \"padding\": \"" + std::string(16370, 'x') + "\",");
  write_seed(target, "base-across-block.json", padded);

  const std::pair<std::string_view, std::string_view> hand_made[] = {
      {"array-form.json", R"([[768, 224, 3072, 1e-6, 12, 3, 12, 16]])"},
      {"array-short.json", R"({"vision_config": [768, 224, 3072]})"},
      {"missing-vision.json", R"({"text_config": {}})"},
      {"missing-patch.json", R"({"vision_config": {"hidden_size": 768, "image_size": 224, "intermediate_size": 3072, "num_attention_heads": 12, "num_hidden_layers": 12}})"},
      {"duplicate-key.json", R"({"vision_config": {"hidden_size": 1, "hidden_size": 2}})"},
      {"duplicate-vision.json", R"({"vision_config": {}, "vision_config": {}})"},
      {"negative.json", R"({"vision_config": {"hidden_size": -768}})"},
      {"fraction.json", R"({"vision_config": {"hidden_size": 7.5}})"},
      {"huge.json", R"({"vision_config": {"hidden_size": 18446744073709551616}})"},
      {"eps-forms.json", R"({"vision_config": {"layer_norm_eps": -1.5e-310, "hidden_size": 1, "image_size": 1, "intermediate_size": 1, "num_attention_heads": 1, "num_hidden_layers": 1, "patch_size": 1}})"},
      {"eps-string.json", R"({"vision_config": {"layer_norm_eps": "1e-6"}})"},
      {"escaped-key.json", "{\"vision\\u005fconfig\": {\"hidden\\u005fsize\": 1, \"\\ud83d\\ude00\": null}}"},
      {"lone-surrogate.json", R"({"\udc00": 1})"},
      {"trailing.json", "{\"vision_config\": {}} x"},
      {"trailing-comma.json", R"({"vision_config": {"hidden_size": 1,}})"},
      {"deep.json", R"({"text_config": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})"},
      {"empty.json", ""},
      {"whitespace.json", " \t\r\n"},
      {"not-object.json", "true"},
      {"control-in-string.json", "{\"a\tb\": 1}"},
      {"bad-utf8.json", "{\"\xff\": 1}"},
  };
  for (const auto& [name, text] : hand_made) write_seed(target, name, text);
}

// Configurations of the four layouts, with keys and whole objects left out.
void model_config_seeds() {
  constexpr std::string_view target = "model_config";
  Geometry siglip2 = Geometry::base();
  siglip2.num_patches = 256;
  Geometry headless = Geometry::tiny();
  headless.use_head = false;
  const struct {
    std::string_view name;
    Geometry geometry;
    ConfigOptions options;
  } configs[] = {
      {"siglip-tiny", Geometry::tiny(), {.layout = ConfigLayout::siglip}},
      {"siglip-headless", headless, {.layout = ConfigLayout::siglip, .add_keys = {"text_config.projection_size"}}},
      {"siglip-base-objects-left-out", Geometry::base(), {.layout = ConfigLayout::siglip, .omit_keys = {"vision_config", "text_config"}}},
      {"siglip-base-patch-only", Geometry::base(),
       {.layout = ConfigLayout::siglip,
        .omit_keys = {"vision_config.hidden_size", "vision_config.image_size", "vision_config.intermediate_size",
                      "vision_config.num_attention_heads", "vision_config.num_hidden_layers"},
        .add_keys = {"vision_config.model_type"}}},
      {"siglip-vision-so400m", Geometry::so400m(), {.layout = ConfigLayout::siglip_vision_model}},
      {"siglip2-base", siglip2, {.layout = ConfigLayout::siglip2}},
      {"siglip2-vision-base", siglip2, {.all_vision_keys = false, .layout = ConfigLayout::siglip2_vision_model}},
      {"no-model-type", Geometry::tiny(), {.layout = ConfigLayout::siglip, .omit_keys = {"model_type"}}},
  };
  for (const auto& [name, geometry, options] : configs) {
    write_seed(target, std::string(name) + ".json", config_json(geometry, options));
  }
  const std::pair<std::string_view, std::string_view> hand_made[] = {
      {"empty.json", ""},
      {"array.json", "[]"},
      {"model-type-last.json", R"({"vision_config": {"patch_size": 14}, "text_config": null, "model_type": "siglip"})"},
      {"model-type-number.json", R"({"model_type": 2})"},
      {"model-type-twice.json", R"({"model_type": "siglip", "model_type": "siglip2"})"},
      {"model-type-unknown.json", R"({"model_type": "clip_vision_model", "vision_config": {}})"},
      {"projection-null.json", R"({"model_type": "siglip", "text_config": {"projection_size": null}})"},
      {"wrong-types.json", R"({"model_type": "siglip", "vision_config": {"vision_use_head": 1, "layer_norm_eps": "x"}})"},
      {"zero-and-overflow.json", R"({"model_type": "siglip_vision_model", "hidden_size": 0, "image_size": 18446744073709551615, "patch_size": 1})"},
      {"too-many-layers.json", R"({"model_type": "siglip2", "vision_config": {"num_hidden_layers": 10001, "num_patches": 15}})"},
      {"syntax-after-towers.json", R"({"model_type": "siglip", "vision_config": {}, "x": [1,]})"},
  };
  for (const auto& [name, text] : hand_made) write_seed(target, name, text);
}

// Indexes of sharded checkpoints from the checkpoint writer, and broken ones.
void shard_index_seeds() {
  constexpr std::string_view target = "shard_index";
  for (std::uint32_t count : {1u, 3u}) {
    CheckpointOptions options{.text_tower = true};
    options.shards.count = count;
    const auto plan = plan_checkpoint(Geometry::tiny(), options);
    if (!plan || !plan->weights.index) {
      std::fprintf(stderr, "shard index of %u: %s\n", count, plan ? "no index" : plan.error().c_str());
      ++g_failures;
      continue;
    }
    write_seed(target, "tiny-" + std::to_string(count) + "-shards.json", *plan->weights.index);
  }
  const std::pair<std::string_view, std::string_view> hand_made[] = {
      {"empty.json", ""},
      {"no-weight-map.json", R"({"metadata": {"total_size": 8}})"},
      {"total-size-float.json", R"({"metadata": {"total_size": 1.5e3}, "weight_map": {}})"},
      {"total-size-negative.json", R"({"metadata": {"total_size": -1}, "weight_map": {}})"},
      {"shard-not-string.json", R"({"weight_map": {"a": 1}})"},
      {"shard-outside.json", R"({"weight_map": {"a": "../model.safetensors", "b": "sub/x.safetensors"}})"},
      {"shard-nul.json", R"({"weight_map": {"a": "x\u0000y"}})"},
      {"tensor-twice.json", R"({"weight_map": {"a": "x", "a": "y"}})"},
      {"weight-map-array.json", R"({"weight_map": [["a", "x"]]})"},
  };
  for (const auto& [name, text] : hand_made) write_seed(target, name, text);
}

void tensor_index_seeds() {
  constexpr std::string_view target = "tensor_index";
  const struct {
    std::string_view name;
    CheckpointOptions options;
  } checkpoints[] = {
      {"tiny-f32", {.dtype = "F32"}},
      {"tiny-f16-text", {.dtype = "F16", .text_tower = true, .text = {.vocab_size = 64, .max_position_embeddings = 8}}},
      {"tiny-bf16-no-metadata", {.dtype = "BF16", .metadata = false}},
      {"tiny-f4", {.dtype = "F4"}},
      {"tiny-f6", {.dtype = "F6_E2M3"}},
      {"tiny-extra",
       {.dtype = "F32", .extra = {{"text_model.extra.0", "F32", {}}, {"empty", "U8", {0, 768}}, {"odd\\name\n", "I8", {3}}}}},
  };
  for (const auto& [name, options] : checkpoints) {
    const auto tensors = checkpoint_tensors(Geometry::tiny(), options);
    if (!tensors) {
      std::fprintf(stderr, "%s: %s\n", std::string(name).c_str(), tensors.error().c_str());
      ++g_failures;
      continue;
    }
    const auto layout = safetensors_layout(*tensors, {.metadata = options.metadata});
    if (!layout) {
      std::fprintf(stderr, "%s: %s\n", std::string(name).c_str(), layout.error().c_str());
      ++g_failures;
      continue;
    }
    write_seed(target, std::string(name) + ".header", header_with_data_length(*layout));
  }

  // Whole small files.
  const std::string f32x2 = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
  const std::pair<std::string_view, std::string> files[] = {
      {"too-small.bin", std::string(7, '\0')},
      {"zero-length.bin", le64(0)},
      {"too-large.bin", le64(100000001) + "{}"},
      {"limit-short.bin", le64(100000000) + "{}"},
      {"empty-object.bin", file_of("{}", "")},
      {"spaces-around.bin", file_of("  {}  ", "")},
      {"zero-padding.bin", file_of(std::string("{}") + std::string(6, '\0'), "")},
      {"one-tensor.bin", file_of(f32x2, std::string(8, '\1'))},
      {"one-byte-more.bin", file_of(f32x2, std::string(9, '\1'))},
      {"scalar.bin", file_of(R"({"s":{"dtype":"F32","shape":[],"data_offsets":[0,4]}})", std::string(4, '\0'))},
      {"empty-tensors.bin",
       file_of(R"({"e":{"dtype":"F32","shape":[0,768],"data_offsets":[0,0]},"f":{"dtype":"U8","shape":[1],"data_offsets":[0,1]}})",
               "x")},
      {"f4-odd.bin", file_of(R"({"q":{"dtype":"F4","shape":[3],"data_offsets":[0,2]}})", "xx")},
      {"f6-four.bin", file_of(R"({"q":{"dtype":"F6_E2M3","shape":[4],"data_offsets":[0,3]}})", "xxx")},
      {"gap.bin",
       file_of(R"({"a":{"dtype":"F64","shape":[1],"data_offsets":[0,8]},"b":{"dtype":"F64","shape":[1],"data_offsets":[16,24]}})",
               std::string(24, '\0'))},
      {"overlap.bin",
       file_of(R"({"a":{"dtype":"F64","shape":[1],"data_offsets":[0,8]},"b":{"dtype":"F64","shape":[1],"data_offsets":[4,12]}})",
               std::string(12, '\0'))},
      {"end-before-start.bin",
       file_of(R"({"a":{"dtype":"F64","shape":[1],"data_offsets":[0,8]},"b":{"dtype":"U8","shape":[0],"data_offsets":[8,4]}})",
               std::string(8, '\0'))},
      {"overflow.bin",
       file_of(R"({"o":{"dtype":"U64","shape":[4294967296,4294967296],"data_offsets":[0,0]}})", "")},
      {"bits-overflow.bin", file_of(R"({"o":{"dtype":"U64","shape":[2305843009213693952],"data_offsets":[0,0]}})", "")},
      {"array-entry.bin", file_of(R"({"a":["F32",[2],[0,8]]})", std::string(8, '\0'))},
      {"lower-dtype.bin", file_of(R"({"a":{"dtype":"f32","shape":[2],"data_offsets":[0,8]}})", std::string(8, '\0'))},
      {"duplicate-name.bin",
       file_of(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"a":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})",
               std::string(12, '\0'))},
      {"duplicate-key.bin", file_of(R"({"a":{"dtype":"F32","dtype":"F32","shape":[2],"data_offsets":[0,8]}})", "")},
      {"missing-key.bin", file_of(R"({"a":{"dtype":"F32","data_offsets":[0,8]}})", "")},
      {"offsets-short.bin", file_of(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0]}})", "")},
      {"offsets-long.bin", file_of(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8,9]}})", "")},
      {"metadata.bin", file_of(R"({"__metadata__":{"format":"pt","k":"v"},"a":{"dtype":"U8","shape":[1],"data_offsets":[0,1]}})", "z")},
      {"metadata-null.bin", file_of(R"({"__metadata__":null})", "")},
      {"metadata-number.bin", file_of(R"({"__metadata__":{"format":1}})", "")},
      {"metadata-twice.bin", file_of(R"({"__metadata__":{},"__metadata__":{}})", "")},
      {"escaped-name.bin",
       file_of(R"({"v\u00e9\n\"\\":{"dtype":"U8","shape":[1],"data_offsets":[0,1]}})", "z")},
      {"multi-line.bin", file_of("{\n\"a\":\n{\"dtype\":\"BOOL\",\"shape\":[1],\"data_offsets\":[0,1],\"extra\":[{}]}\n}", "z")},
      {"not-object.bin", file_of("[]", "")},
      {"bad-utf8.bin", file_of("{\"\xe2\x82\": 1}", "")},
      {"truncated-utf8.bin", file_of("{}\xf0\x9f\x98", "")},
  };
  for (const auto& [name, bytes] : files) write_seed(target, name, bytes);
}

void event_filter_seeds() {
  constexpr std::string_view target = "event_filter";
  const std::pair<std::string_view, std::string_view> filters[] = {
      {"info", "info"},
      {"target-info", "tolva_siglip_inspect=info"},
      {"prefix", "tolva=info,tolva_models=off"},
      {"numbers", "03,tolva=+3,6"},
      {"plus-alone", "+3"},
      {"bad-level", "tolva_models=verbose"},
      {"empty-target", "=info"},
      {"unclosed", "tolva_models[,tolva[span{a=1}]=debug"},
      {"trailing-space", "warn, info, "},
      {"fields", "[{parameters}]=info,[encoder]=info,[{a,b=2}]"},
      {"field-errors", "[{}],[{a=}],x[{a}]y"},
      {"unicode", "\xc3\xa9t\xc3\xa9=info,\xe2\x80\x83trace\xe2\x80\x83,\xf0\x9f\x98\x80=debug"},
      {"commas", ",,,"},
      {"not-utf8", "\xff=info,a\xc3"},
  };
  for (const auto& [name, text] : filters) write_seed(target, name, text);
}

void quoted_text_seeds() {
  constexpr std::string_view target = "quoted_text";
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"plain", "vision_model.head.probe"},
      {"controls", std::string_view("a\0b\tc\nd\re\x1b\x7f\"\\", 13)},
      {"combining", "e\xcc\x81 \xe0\xa4\x95\xe0\xa5\x8d"},
      {"separators", "\xe2\x80\xa8\xe2\x80\xa9\xc2\xa0\xe3\x80\x80 "},
      {"format", "\xef\xbb\xbf\xe2\x80\x8b\xd8\x80"},
      {"private-unassigned", "\xee\x80\x80\xf3\xb0\x80\x80\xf4\x8f\xbf\xbf\xcd\xb8"},
      {"emoji", "\xf0\x9f\x98\x80\xef\xb8\x8f"},
      {"replacement", "\xef\xbf\xbd"},
      {"invalid", "\xff\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80"},
      {"truncated", "ok\xe2\x82"},
  };
  for (const auto& [name, text] : texts) write_seed(target, name, text);
}

void remote_text_seeds() {
  constexpr std::string_view target = "remote_text";
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"range", "bytes 0-262143/1000000"},
      {"unsatisfied", "bytes */1234"},
      {"unknown-total", "bytes 10-19/*"},
      {"delay", "120"},
      {"imf-date", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"rfc850-date", "Sunday, 06-Nov-94 08:49:37 GMT"},
      {"asctime-date", "Sun Nov  6 08:49:37 1994"},
      {"hub", "hub:google/siglip-base-patch16-224@refs/pr/1"},
      {"url", "https://user:secret@host:8443/a/b?token=x#f"},
  };
  for (const auto& [name, text] : texts) write_seed(target, name, text);
}

}  // namespace

// A trunk of the writer's table, or nothing (reported) when it refuses the name.
std::optional<VisionTrunk> trunk_of(std::string_view architecture, const TimmModelArgs& args = {},
                                    std::optional<std::uint64_t> classes = std::nullopt) {
  auto trunk = resolve_trunk(architecture, args, classes);
  if (!trunk) {
    std::fprintf(stderr, "%s\n", trunk.error().c_str());
    ++g_failures;
    return std::nullopt;
  }
  return *trunk;
}

void write_generated(std::string_view target, std::string_view name, const std::expected<std::string, std::string>& text) {
  if (!text) {
    std::fprintf(stderr, "%s: %s\n", std::string(name).c_str(), text.error().c_str());
    ++g_failures;
    return;
  }
  write_seed(target, name, *text);
}

const TimmModelArgs kTinyTrunk = {.img_size = 32, .patch_size = 8, .embed_dim = 16, .depth = 2, .num_heads = 4,
                                  .mlp_ratio = 2.0};

// open_clip_config.json of published models, a tiny one with overrides, and faults.
void open_clip_config_seeds() {
  constexpr std::string_view target = "open_clip_config";
  const TextSizes base_text{.vocab_size = 32000, .hidden_size = 768, .intermediate_size = 3072,
                            .num_hidden_layers = 12, .num_attention_heads = 12, .max_position_embeddings = 64,
                            .projection_size = 768};
  const TextSizes so400m_text{.vocab_size = 32000, .hidden_size = 1152, .intermediate_size = 4304,
                              .num_hidden_layers = 27, .num_attention_heads = 16, .max_position_embeddings = 64,
                              .projection_size = 1152};
  const TextSizes tiny_text{.vocab_size = 64, .hidden_size = 16, .intermediate_size = 32, .num_hidden_layers = 2,
                            .num_attention_heads = 4, .max_position_embeddings = 16, .projection_size = 16};
  if (const auto trunk = trunk_of("vit_base_patch16_siglip_224")) {
    write_generated(target, "vit-b-16-siglip.json", open_clip_config_json(*trunk, base_text, {}, false));
  }
  if (const auto trunk = trunk_of("vit_so400m_patch14_siglip_384")) {
    write_generated(target, "vit-so400m-14-siglip-384.json", open_clip_config_json(*trunk, so400m_text, {}, false));
    write_generated(target, "no-projection.json",
                    open_clip_config_json(*trunk, so400m_text, {.text_projection = TextProjection::none}, false));
  }
  if (const auto trunk = trunk_of("naflexvit_base_patch16_siglip")) {
    write_generated(target, "naflex-256.json",
                    open_clip_config_json(*trunk, base_text, {.config_image_size = 256}, false));
  }
  if (const auto trunk = trunk_of("vit_base_patch16_siglip_224", kTinyTrunk)) {
    write_generated(target, "tiny-kwargs.json", open_clip_config_json(*trunk, tiny_text, {}, false));
  }
  if (const auto trunk = trunk_of("vit_base_patch16_clip_224")) {
    write_generated(target, "clip-native.json", open_clip_config_json(*trunk, base_text, {}, true));
  }
  const std::pair<std::string_view, std::string_view> hand_made[] = {
      {"empty.json", ""},
      {"model-cfg-twice.json", R"({"model_cfg": {}, "model_cfg": {}})"},
      {"no-embed-dim.json", R"({"model_cfg": {"custom_text": true, "vision_cfg": {"timm_model_name": "vit_base_patch16_siglip_224"}}})"},
      {"unknown-trunk.json", R"({"model_cfg": {"embed_dim": 8, "custom_text": true, "vision_cfg": {"timm_model_name": "vit_x", "timm_model_kwargs": {"embed_dim": 0, "depth": 10001}}, "text_cfg": {}}})"},
      {"image-size-disagrees.json", R"({"model_cfg": {"embed_dim": 768, "custom_text": true, "vision_cfg": {"image_size": 384, "timm_model_name": "vit_base_patch16_siglip_224", "timm_pool": "map"}, "text_cfg": {"width": 0, "heads": 7, "mlp_ratio": 1e308}}})"},
      {"wrong-types.json", R"({"model_cfg": {"embed_dim": "768", "vision_cfg": [], "text_cfg": {"proj_bias": 1}}})"},
      {"hf-text.json", R"({"model_cfg": {"embed_dim": 768, "custom_text": true, "vision_cfg": {"timm_model_name": "vit_base_patch16_siglip_224"}, "text_cfg": {"hf_model_name": "xlm-roberta"}}})"},
  };
  for (const auto& [name, text] : hand_made) write_seed(target, name, text);
}

// timm's config.json: published architectures, overrides, the legacy form, faults.
void timm_config_seeds() {
  constexpr std::string_view target = "timm_config";
  if (const auto trunk = trunk_of("vit_so400m_patch14_siglip_384")) {
    write_generated(target, "vit-so400m-14-384.json", timm_config_json(*trunk, {}));
    write_generated(target, "legacy.json", timm_config_json(*trunk, {.legacy_timm_config = true}));
  }
  if (const auto trunk = trunk_of("vit_so400m_patch14_siglip_gap_378", {}, 1000)) {
    write_generated(target, "gap-classifier.json", timm_config_json(*trunk, {}));
  }
  if (const auto trunk = trunk_of("naflexvit_so400m_patch16_siglip", kTinyTrunk)) {
    write_generated(target, "naflex-tiny.json", timm_config_json(*trunk, {}));
  }
  const std::pair<std::string_view, std::string_view> hand_made[] = {
      {"empty.json", ""},
      {"architecture-number.json", R"({"architecture": 1})"},
      {"unknown.json", R"({"architecture": "vit_x", "model_args": {"img_size": 0, "patch_size": 18446744073709551615}})"},
      {"input-size.json", R"({"architecture": "vit_base_patch16_siglip_224", "pretrained_cfg": {"input_size": [3, 384, 384], "num_classes": 5}, "input_size": [1]})"},
      {"twice.json", R"({"architecture": "a", "model_args": null, "model_args": {}})"},
      {"pool.json", R"({"architecture": "vit_base_patch16_siglip_gap_224", "global_pool": "map", "model_args": {"global_pool": "avg", "mlp_ratio": -1}})"},
  };
  for (const auto& [name, text] : hand_made) write_seed(target, name, text);
}

// The streaming scan's target: a chunk-size byte, a piece-size byte, then a
// small whole file of each element type the scanner reads, special values
// among the elements.
void streaming_values_seeds() {
  constexpr std::string_view target = "streaming_values";
  const auto tensor = [](std::string_view dtype, std::uint64_t elements, unsigned width) {
    return "{\"t\":{\"dtype\":\"" + std::string(dtype) + "\",\"shape\":[" + std::to_string(elements) +
           "],\"data_offsets\":[0," + std::to_string(elements * width) + "]}}";
  };
  // Bytes that hold, in every width, zeros, NaN and infinity patterns, huge and ordinary values.
  std::string data;
  for (unsigned i = 0; i < 4096; ++i) data += static_cast<char>((i * 37 + i / 7) % 256 == 3 ? 0xff : (i * 37) % 256);
  const struct {
    std::string_view dtype;
    unsigned width;
  } types[] = {{"F32", 4}, {"F16", 2}, {"BF16", 2}, {"F64", 8}, {"I32", 4}, {"U8", 1}, {"I64", 8},
               {"F8_E4M3", 1}, {"F8_E5M2", 1}, {"U16", 2}, {"BOOL", 1}};
  for (const auto& [dtype, width] : types) {
    const std::uint64_t elements = data.size() / width;
    write_seed(target, std::string(dtype) + ".bin", std::string("\x03\x05") + file_of(tensor(dtype, elements, width), data));
  }
  const std::string two = R"({"b":{"dtype":"F32","shape":[3],"data_offsets":[8,20]},"a":{"dtype":"BF16","shape":[4],"data_offsets":[0,8]}})";
  write_seed(target, "two-tensors.bin", std::string("\x00\x00") + file_of(two, data.substr(0, 20)));
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seed_corpus CORPUS_DIRECTORY\n");
    return 2;
  }
  g_root = argv[1];
  config_seeds();
  model_config_seeds();
  open_clip_config_seeds();
  timm_config_seeds();
  shard_index_seeds();
  tensor_index_seeds();
  event_filter_seeds();
  quoted_text_seeds();
  remote_text_seeds();
  streaming_values_seeds();
  return g_failures == 0 ? 0 : 1;
}
