/*
 * These tests check how `parse_command_line` turns an argument list into a `CommandLine`: the
 * output directory, geometry, `CheckpointOptions`, files of values and a help flag. Options are
 * accepted as `--name value` or `--name=value`, before or after the directory. `--` ends option
 * parsing. Size options override the preset's fields whatever their position. Layout-specific
 * options are routed to the matching format. Every refusal is checked against its exact error
 * text.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

using Shape = std::vector<std::uint64_t>;

// Takes the vector by value so tests can pass brace-initialised lists straight in.
std::expected<CommandLine, std::string> parse(std::vector<std::string_view> args) {
  return parse_command_line(args);
}

// A lone positional argument is the output directory. Everything else takes its default: tiny
// geometry, F16, vision only, all config keys, metadata and hole fill.
TEST(CommandLine, Defaults) {
  const auto command = parse({"out"});
  ASSERT_TRUE(command.has_value()) << command.error();
  EXPECT_FALSE(command->help);
  EXPECT_EQ(command->output_directory, "out");
  EXPECT_EQ(command->geometry, Geometry::tiny());
  const CheckpointOptions defaults;
  EXPECT_EQ(command->options.dtype, "F16");
  EXPECT_FALSE(command->options.text_tower);
  EXPECT_EQ(command->options.text, defaults.text);
  EXPECT_TRUE(command->options.omit.empty());
  EXPECT_TRUE(command->options.shapes.empty());
  EXPECT_TRUE(command->options.extra.empty());
  EXPECT_TRUE(command->options.all_vision_keys);
  EXPECT_TRUE(command->options.metadata);
  EXPECT_EQ(command->options.fill, DataFill::hole);
}

// The preset is named last, yet the earlier sizes survive, so sizes are applied over the chosen
// preset after parsing. Zero sizes are accepted, and so is the largest 64-bit value. Of two
// `--geometry` options the later wins.
TEST(CommandLine, SizesApplyOnTopOfThePresetWhateverTheOrder) {
  const auto command =
      parse({"--hidden-size", "64", "--image-size=0", "--intermediate-size", "7", "--heads", "5",
             "--channels", "0", "--layers", "1", "--patch-size", "18446744073709551615",
             "--geometry", "base", "dir"});
  ASSERT_TRUE(command.has_value()) << command.error();
  EXPECT_EQ(command->geometry, (Geometry{64, 0, 7, 5, 0, 1, 18446744073709551615u}));

  EXPECT_EQ(parse({"--geometry=so400m", "d"})->geometry, Geometry::so400m());
  EXPECT_EQ(parse({"--geometry", "so400m", "--geometry", "base", "d"})->geometry, Geometry::base());
}

// Under timm the sizes become `model_args` instead of changing the geometry. The ratio comes from
// intermediate over hidden size: 40 / 16 = 2.5. `--legacy-config`, `--num-classes` and
// `--pickle-too` fill the matching layout and pickle fields.
TEST(CommandLine, OpenClipAndTimmTakeSizesAsArchitectureOverrides) {
  const auto command =
      parse({"--layout", "timm", "--architecture", "vit_so400m_patch14_siglip_gap_378",
             "--hidden-size", "16", "--image-size", "28", "--patch-size", "14", "--layers", "2",
             "--heads", "4", "--intermediate-size", "40", "--global-pool", "map",
             "--num-classes", "10", "--legacy-config", "--pickle-too", "d"});
  ASSERT_TRUE(command.has_value()) << command.error();
  const CheckpointOptions& options = command->options;
  EXPECT_EQ(options.format, CheckpointFormat::timm);
  EXPECT_EQ(options.layouts.architecture, "vit_so400m_patch14_siglip_gap_378");
  EXPECT_EQ(options.layouts.model_args, (TimmModelArgs{.img_size = 28,
                                                       .patch_size = 14,
                                                       .embed_dim = 16,
                                                       .depth = 2,
                                                       .num_heads = 4,
                                                       .mlp_ratio = 2.5,
                                                       .global_pool = TrunkPool::map}));
  EXPECT_EQ(options.layouts.num_classes, 10u);
  EXPECT_TRUE(options.layouts.legacy_timm_config);
  EXPECT_EQ(options.pickle, PickleFiles::too);
  // The geometry stays the preset's: it is not what these layouts read.
  EXPECT_EQ(command->geometry, Geometry::tiny());

  // Under open_clip no architecture is set and no model arguments are collected. `--pickle-only`
  // selects writing only the pickle files.
  const auto open_clip =
      parse({"--layout=open_clip", "--clip", "--text-projection", "none",
             "--nonscalar-logit-scale", "--config-image-size", "256", "--pickle-only", "d"});
  ASSERT_TRUE(open_clip.has_value()) << open_clip.error();
  EXPECT_EQ(open_clip->options.format, CheckpointFormat::open_clip);
  EXPECT_TRUE(open_clip->options.clip);
  EXPECT_FALSE(open_clip->options.layouts.architecture.has_value());
  EXPECT_TRUE(open_clip->options.layouts.model_args.empty());
  EXPECT_EQ(open_clip->options.layouts.text_projection, TextProjection::none);
  EXPECT_TRUE(open_clip->options.layouts.nonscalar_logit_scale);
  EXPECT_EQ(open_clip->options.layouts.config_image_size, 256u);
  EXPECT_EQ(open_clip->options.pickle, PickleFiles::only);
  // The ratio that gives the architecture's MLP is not an override.
  EXPECT_FALSE(parse({"--layout", "timm", "--intermediate-size", "3072", "d"})
                   ->options.layouts.model_args.mlp_ratio.has_value());
  // A later transformers layout takes the format back.
  EXPECT_EQ(parse({"--layout", "timm", "--layout", "siglip2", "d"})->options.format,
            CheckpointFormat::transformers);
}

// The `--` lets `-dir` be taken as the directory. A shape with nothing after `=` is a scalar. For
// `--extra` the last two colon fields are dtype and sizes and the rest is the name, so `n:s:I8:`
// yields `n:s`, a scalar of I8. `--minimal-config`, `--no-metadata` and `--zeros` set the matching
// flags.
TEST(CommandLine, TensorOptions) {
  const auto command = parse({"--dtype", "BF16", "--text-tower", "--vocab-size", "64", "--omit",
                              "a.b", "--omit=c", "--shape", "x=1,2", "--shape", "scalar=",
                              "--shape", "a=b=3", "--extra", "e:F4:2,0,4", "--extra=n:s:I8:",
                              "--minimal-config", "--no-metadata", "--zeros", "--", "-dir"});
  ASSERT_TRUE(command.has_value()) << command.error();
  const CheckpointOptions& options = command->options;
  EXPECT_EQ(command->output_directory, "-dir");
  EXPECT_EQ(options.dtype, "BF16");
  EXPECT_TRUE(options.text_tower);
  EXPECT_EQ(options.text.vocab_size, 64u);
  EXPECT_EQ(options.omit, (std::vector<std::string>{"a.b", "c"}));
  ASSERT_EQ(options.shapes.size(), 3u);
  EXPECT_EQ(options.shapes[0].name, "x");
  EXPECT_EQ(options.shapes[0].shape, (Shape{1, 2}));
  EXPECT_EQ(options.shapes[1].name, "scalar");
  EXPECT_EQ(options.shapes[1].shape, Shape{});
  EXPECT_EQ(options.shapes[2].name, "a=b");  // the sizes follow the last '='
  EXPECT_EQ(options.shapes[2].shape, Shape{3});
  EXPECT_EQ(options.extra, (std::vector<PlannedTensor>{{"e", "F4", {2, 0, 4}}, {"n:s", "I8", {}}}));
  EXPECT_FALSE(options.all_vision_keys);
  EXPECT_FALSE(options.metadata);
  EXPECT_EQ(options.fill, DataFill::zeros);
}

TEST(CommandLine, LayoutTextKeysShardsAndData) {
  const auto command = parse(
      {"--layout", "siglip2", "--num-patches", "9", "--no-head", "--geometry", "base",
       "--text-hidden-size", "32", "--text-intermediate-size=48", "--text-layers", "3",
       "--text-heads", "2", "--projection-size", "24", "--text-positions", "7",
       "--omit-key", "vision_config.patch_size", "--add-key", "text_config.projection_size",
       "--tensor-dtype", "text_model.*=BF16", "--tensor-dtype", "a=b=I8", "--position-ids",
       "--random", "42", "--fill", "x=00c07F", "--values", "y=/tmp/v=1", "--shards", "4",
       "--single-file-too", "--drop-shard", "2", "--misplace", "m", "--duplicate", "d",
       "--unlist", "u", "--total-size", "123", "--stray-file", "s.safetensors", "--repeat", "r",
       "out"});
  ASSERT_TRUE(command.has_value()) << command.error();
  Geometry geometry = Geometry::base();
  geometry.num_patches = 9;
  geometry.use_head = false;
  EXPECT_EQ(command->geometry, geometry);
  const CheckpointOptions& options = command->options;
  EXPECT_EQ(options.layout, ConfigLayout::siglip2);
  // The vocabulary keeps its default because only the other text sizes were given.
  EXPECT_EQ(options.text, (TextGeometry{32000, 7, 32, 48, 3, 2, 24}));
  EXPECT_EQ(options.omit_keys, std::vector<std::string>{"vision_config.patch_size"});
  EXPECT_EQ(options.add_keys, std::vector<std::string>{"text_config.projection_size"});
  EXPECT_EQ(options.repeat, std::vector<std::string>{"r"});
  ASSERT_EQ(options.dtypes.size(), 2u);
  EXPECT_EQ(options.dtypes[0].pattern, "text_model.*");
  EXPECT_EQ(options.dtypes[0].dtype, "BF16");
  // Like `--shape`, a `--tensor-dtype` splits at the last `=`.
  EXPECT_EQ(options.dtypes[1].pattern, "a=b");
  EXPECT_EQ(options.dtypes[1].dtype, "I8");
  EXPECT_TRUE(options.position_ids);
  // `--random 42` selects random fill and also sets the seed.
  EXPECT_EQ(options.fill, DataFill::random);
  EXPECT_EQ(options.random_seed, 42u);
  ASSERT_EQ(options.values.size(), 1u);
  EXPECT_EQ(options.values[0].name, "x");
  std::string filled(5, ' ');
  // The hex `00c07F` becomes a 3-byte pattern, matched without regard to case. Asked for 5 bytes
  // from offset 0, the generator writes it cyclically: 00 c0 7f 00 c0.
  std::get<DataGenerator>(options.values[0].data)(0, std::span<char>(filled.data(), filled.size()));
  EXPECT_EQ(filled, std::string("\0\xc0\x7f\0\xc0", 5));
  // `--values` only records the name and path. The file is not read while parsing, so the test
  // needs no file.
  ASSERT_EQ(command->value_files.size(), 1u);
  EXPECT_EQ(command->value_files[0].first, "y=/tmp/v");  // the file follows the last '='
  EXPECT_EQ(command->value_files[0].second, "1");
  const ShardOptions& shards = options.shards;
  EXPECT_EQ(shards.count, 4u);
  EXPECT_TRUE(shards.single_file_too);
  EXPECT_EQ(shards.drop, std::vector<std::uint32_t>{2});
  EXPECT_EQ(shards.misplace, std::vector<std::string>{"m"});
  EXPECT_EQ(shards.duplicate, std::vector<std::string>{"d"});
  EXPECT_EQ(shards.unlist, std::vector<std::string>{"u"});
  EXPECT_EQ(shards.total_size, 123u);
  EXPECT_EQ(shards.stray_files, std::vector<std::string>{"s.safetensors"});
}

// `--help` or `-h` anywhere succeeds without a directory, even among other arguments. The usage
// text starts with the program's synopsis line.
TEST(CommandLine, HelpNeedsNoDirectory) {
  for (std::vector<std::string_view> args : {std::vector<std::string_view>{"--help"},
                                             {"-h"},
                                             {"--layers", "2", "--help", "dir"}}) {
    const auto command = parse(args);
    ASSERT_TRUE(command.has_value()) << command.error();
    EXPECT_TRUE(command->help);
  }
  EXPECT_TRUE(usage_text().starts_with("usage: tolva-make-checkpoint [options] OUTPUT_DIRECTORY\n"));
}

// Sizes must be plain decimal digits that fit in 64 bits. An empty value, a sign, a leading space,
// a trailing letter or 2^64 are all refused. Element types are matched case-sensitively. Options
// that take no value refuse `=value`. A value-taking option at the end has nothing to take.
// Layout-specific options are refused under layouts they do not apply to, and shard counts of 0
// and 100000 are out of range.
TEST(CommandLine, Errors) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "missing OUTPUT_DIRECTORY"},
      {{"--layers", "3"}, "missing OUTPUT_DIRECTORY"},
      {{"a", "b"}, R"(unexpected argument "b")"},
      {{"--hidden", "3", "d"}, R"(unknown option "--hidden")"},
      {{"-x", "d"}, R"(unknown option "-x")"},
      {{"d", "--layers"}, "option --layers needs a value"},
      {{"d", "--omit"}, "option --omit needs a value"},
      {{"--text-tower=yes", "d"}, "option --text-tower takes no value"},
      {{"--help=1"}, "option --help takes no value"},
      {{"--layers", "", "d"}, R"(invalid size "" for --layers)"},
      {{"--layers", "12x", "d"}, R"(invalid size "12x" for --layers)"},
      {{"--layers", "-1", "d"}, R"(invalid size "-1" for --layers)"},
      {{"--layers", "+1", "d"}, R"(invalid size "+1" for --layers)"},
      {{"--layers", " 1", "d"}, R"(invalid size " 1" for --layers)"},
      {{"--patch-size", "18446744073709551616", "d"},
       R"(invalid size "18446744073709551616" for --patch-size)"},
      {{"--vocab-size", "x", "d"}, R"(invalid size "x" for --vocab-size)"},
      {{"--geometry", "large", "d"}, R"(unknown geometry "large", expected tiny, base or so400m)"},
      {{"--dtype", "f16", "d"}, R"(unknown element type "f16" for --dtype)"},
      {{"--extra", "name", "d"}, R"(invalid --extra "name", expected NAME:DTYPE:D0,D1,...)"},
      {{"--extra", "name:F32", "d"}, R"(invalid --extra "name:F32", expected NAME:DTYPE:D0,D1,...)"},
      {{"--extra", ":F32", "d"}, R"(invalid --extra ":F32", expected NAME:DTYPE:D0,D1,...)"},
      {{"--extra", "n:f32:1", "d"}, R"(unknown element type "f32" in --extra "n:f32:1")"},
      {{"--extra", "n:F32:1,,2", "d"}, R"(invalid sizes in --extra "n:F32:1,,2")"},
      {{"--extra", "n:F32:1,", "d"}, R"(invalid sizes in --extra "n:F32:1,")"},
      {{"--extra", "n:F32:,", "d"}, R"(invalid sizes in --extra "n:F32:,")"},
      {{"--extra", "n:F32:1 2", "d"}, R"(invalid sizes in --extra "n:F32:1 2")"},
      {{"--shape", "name", "d"}, R"(invalid --shape "name", expected NAME=D0,D1,...)"},
      {{"--shape", "n=1,x", "d"}, R"(invalid sizes in --shape "n=1,x")"},
      {{"--shape", "n=1,-2", "d"}, R"(invalid sizes in --shape "n=1,-2")"},
      {{"--layout", "siglip3", "d"},
       R"(unknown layout "siglip3", expected siglip, siglip_vision_model, siglip2, siglip2_vision_model, open_clip or timm)"},
      {{"--num-patches", "x", "d"}, R"(invalid size "x" for --num-patches)"},
      {{"--text-heads", "-2", "d"}, R"(invalid size "-2" for --text-heads)"},
      {{"--text-positions", "", "d"}, R"(invalid size "" for --text-positions)"},
      {{"--no-head=1", "d"}, "option --no-head takes no value"},
      {{"--tensor-dtype", "x", "d"}, R"(invalid --tensor-dtype "x", expected PATTERN=DTYPE)"},
      {{"--tensor-dtype", "=F32", "d"}, R"(invalid --tensor-dtype "=F32", expected PATTERN=DTYPE)"},
      {{"--tensor-dtype", "x=f32", "d"}, R"(unknown element type "f32" in --tensor-dtype "x=f32")"},
      {{"--random", "seed", "d"}, R"(invalid seed "seed" for --random)"},
      {{"--fill", "x=0", "d"}, R"(invalid --fill "x=0", expected NAME=HEX)"},
      {{"--fill", "x=", "d"}, R"(invalid --fill "x=", expected NAME=HEX)"},
      {{"--fill", "x=0g", "d"}, R"(invalid --fill "x=0g", expected NAME=HEX)"},
      {{"--fill", "x=+1", "d"}, R"(invalid --fill "x=+1", expected NAME=HEX)"},
      {{"--fill", "x", "d"}, R"(invalid --fill "x", expected NAME=HEX)"},
      {{"--values", "x", "d"}, R"(invalid --values "x", expected NAME=FILE)"},
      {{"--values", "x=", "d"}, R"(invalid --values "x=", expected NAME=FILE)"},
      {{"--shards", "0", "d"}, R"(invalid shard count "0" for --shards)"},
      {{"--shards", "100000", "d"}, R"(invalid shard count "100000" for --shards)"},
      {{"--drop-shard", "x", "d"}, R"(invalid shard count "x" for --drop-shard)"},
      {{"--total-size", "-1", "d"}, R"(invalid size "-1" for --total-size)"},
      {{"--architecture", "vit_huge_patch14_siglip_224", "d"},
       R"(unknown timm architecture "vit_huge_patch14_siglip_224")"},
      {{"--architecture", "vit_base_patch16_siglip_224", "d"},
       "--architecture needs --layout open_clip or timm"},
      {{"--layout", "timm", "--geometry", "base", "d"},
       "--geometry does not apply to the timm layout; use --architecture"},
      {{"--layout", "open_clip", "--no-head", "d"},
       "--num-patches and --no-head do not apply to the open_clip layout"},
      {{"--layout", "timm", "--channels", "1", "d"}, "--channels does not apply to the timm layout"},
      {{"--global-pool", "token", "d"},
       R"(unknown pool "token" for --global-pool, expected map or avg)"},
      {{"--text-projection", "bare", "d"},
       R"(unknown projection "bare" for --text-projection, expected linear, none or parameter)"},
      {{"--num-classes", "x", "d"}, R"(invalid size "x" for --num-classes)"},
      {{"--clip=1", "d"}, "option --clip takes no value"},
  };
  // Each case must fail with exactly its message. The expected text is printed if parsing
  // unexpectedly succeeds.
  for (const Case& c : cases) {
    const auto command = parse(c.args);
    ASSERT_FALSE(command.has_value()) << c.error;
    EXPECT_EQ(command.error(), c.error);
  }
}

}  // namespace
}  // namespace tolva
