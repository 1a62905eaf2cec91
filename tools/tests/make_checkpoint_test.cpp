// The tolva-make-checkpoint executable: exit statuses, messages, and files
// identical to those of the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "run_command.hpp"
#include "temp_dir.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva {
namespace {

using test::read_file;
using test::run_command;
using test::TempDir;

// The tool under test is the built executable whose path the build supplies through the
// TOLVA_MAKE_CHECKPOINT_PATH macro; each test starts it as a separate process through run_command.
const std::string program = TOLVA_MAKE_CHECKPOINT_PATH;

// Holds a failed run to one exact line on standard error: the program name, a colon, then the
// message. Standard output must stay empty. The status check prints what the tool wrote to
// standard error, so a wrong status also shows the tool's complaint.
void expect_one_error_line(const test::CommandResult& result, int status,
                           const std::string& message) {
  EXPECT_EQ(result.exit_status, status) << result.err;
  EXPECT_EQ(result.err, "tolva-make-checkpoint: " + message + "\n");
  EXPECT_EQ(result.out, "");
}

// Every case must be refused with status 2 and its one expected message before anything is
// written. The later cases parse as options but fail only once the tensors, shards, values or
// config keys they describe are checked. So the tool has to check the whole plan before it creates
// the output directory.
TEST(MakeCheckpoint, BadOptionsExitWithStatusTwoAndWriteNothing) {
  TempDir root;
  // The output directory does not exist beforehand, so its absence after each run shows that a
  // refused command created nothing.
  const std::string dir = root / "out";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // In the overflow case the query weight's shape is hidden size by hidden size, 2^32 × 2^32 =
  // 2^64 elements, which no 64-bit count holds. The missing values file is refused with the
  // system's own text for a file that does not exist.
  const std::vector<Case> cases = {
      {{}, "missing OUTPUT_DIRECTORY"},
      {{"--frobnicate", dir}, R"(unknown option "--frobnicate")"},
      {{dir, "--heads"}, "option --heads needs a value"},
      {{"--heads", "four", dir}, R"(invalid size "four" for --heads)"},
      {{"--dtype", "float16", dir}, R"(unknown element type "float16" for --dtype)"},
      {{"--extra", "x:F32", dir}, R"(invalid --extra "x:F32", expected NAME:DTYPE:D0,D1,...)"},
      {{"--shape", "x", dir}, R"(invalid --shape "x", expected NAME=D0,D1,...)"},
      {{dir, "second"}, R"(unexpected argument "second")"},
      // Combinations that parse but describe no writable checkpoint.
      {{"--omit", "vision_model.head.probes", dir},
       R"(no generated tensor "vision_model.head.probes" to omit)"},
      {{"--extra", "odd:F4:3", dir},
       R"(tensor "odd": shape [3] of F4 is 12 bits, not a whole number of bytes)"},
      {{"--geometry", "base", "--hidden-size", "4294967296", "--intermediate-size", "4294967296",
        dir},
       R"(tensor "vision_model.encoder.layers.0.self_attn.q_proj.weight": )"
       R"(shape [4294967296, 4294967296] )"
       R"(of F16 overflows 64 bits)"},
      {{"--extra", "vision_model.head.probe:F16:1", dir},
       R"(tensor "vision_model.head.probe": the name occurs twice)"},
      {{"--shards", "2", "--misplace", "nothing", dir}, R"(no tensor "nothing" to misplace)"},
      {{"--misplace", "vision_model.head.probe", dir}, "the faults of a sharded set need shards"},
      {{"--fill", "x=00", dir}, R"(no tensor "x" to give values to)"},
      {{"--values", "vision_model.head.probe=" + (root / "missing").string(), dir},
       "cannot read values from " + (root / "missing").string() + ": No such file or directory"},
      {{"--layout", "siglip_vision_model", "--omit-key", "text_config", dir},
       R"(no config.json key "text_config" to leave out of the siglip_vision_model layout)"},
      {{"--minimal-config", "--channels", "1", dir},
       "a config.json without vision_config.num_channels means 3, not 1"},
      {{"--layout", "timm", "--text-tower", dir}, "the timm layout holds the image tower alone"},
      {{"--layout", "timm", "--clip", "--architecture", "vit_base_patch16_siglip_224", dir},
       R"(a CLIP checkpoint needs a CLIP architecture, not "vit_base_patch16_siglip_224")"},
      {{"--layout", "open_clip", "--omit-key", "model_cfg.vision_cfg.width", dir},
       R"(no open_clip_config.json key "model_cfg.vision_cfg.width" to leave out)"},
      {{"--layout", "timm", "--add-key", "pretrained_cfg.license", dir},
       R"(no config.json key "pretrained_cfg.license" to add)"},
      {{"--layout", "siglip2", "--clip", dir}, "CLIP has no SigLIP2 layout"},
  };
  // SCOPED_TRACE labels any failure inside the loop with the expected message, since the checks
  // alone do not say which case failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expect_one_error_line(run_command(program, c.args), 2, c.message);
    EXPECT_FALSE(std::filesystem::exists(dir)) << c.message;
  }
}

// Status 1, as opposed to 2 for bad options, marks a failure while writing. A regular file is made
// first and then given as the parent of the output directory, so creating that directory fails
// with "Not a directory".
TEST(MakeCheckpoint, WriteFailureExitsWithStatusOne) {
  TempDir root;
  const std::string file = root / "file";
  ASSERT_TRUE(write_safetensors(file, std::vector<PlannedTensor>{}));
  const auto result = run_command(program, {file + "/model"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "tolva-make-checkpoint: cannot create directory " + file +
                            "/model: Not a directory\n");
}

// --help succeeds with status 0 and prints exactly usage_text() on standard output, leaving
// standard error empty.
TEST(MakeCheckpoint, HelpGoesToStandardOutput) {
  const auto result = run_command(program, {"--help"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, usage_text());
  EXPECT_EQ(result.err, "");
}

// Each case pairs a command line with the Geometry and CheckpointOptions the tool should turn it
// into. The tool and write_model_directory then write into sibling directories, and their files
// must agree. In the last case, "--shape NAME=" with no sizes and "--extra other:BOOL:" with none
// both stand for the scalar shape {}.
TEST(MakeCheckpoint, WritesWhatTheLibraryWrites) {
  struct Case {
    std::vector<std::string> args;
    Geometry geometry;
    CheckpointOptions options;
  };
  const std::vector<Case> cases = {
      {{}, Geometry::tiny(), {}},
      {{"--geometry", "base"}, Geometry::base(), {}},
      {{"--geometry", "so400m", "--dtype", "BF16", "--text-tower", "--no-metadata"},
       Geometry::so400m(),
       {.dtype = "BF16", .text_tower = true, .metadata = false}},
      {{"--layers", "1", "--dtype", "F32", "--omit", "vision_model.head.probe", "--shape",
        "vision_model.post_layernorm.bias=", "--extra", "vision_model.extra:U8:2,3",
        "--extra", "other:BOOL:", "--minimal-config", "--zeros"},
       Geometry{16, 32, 32, 4, 3, 1, 8},
       {.dtype = "F32",
        .omit = {"vision_model.head.probe"},
        .shapes = {{"vision_model.post_layernorm.bias", {}}},
        .extra = {{"vision_model.extra", "U8", {2, 3}}, {"other", "BOOL", {}}},
        .all_vision_keys = false,
        .fill = DataFill::zeros}},
  };
  for (const Case& c : cases) {
    TempDir root;
    auto args = c.args;
    // The output directory goes last, as the only positional argument, after all options.
    args.push_back(root / "tool");
    const auto result = run_command(program, args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // The library writes the same checkpoint from the expected options next to the tool's output.
    // A difference therefore points at how the tool turned its arguments into options.
    ASSERT_TRUE(write_model_directory(root / "library", c.geometry, c.options).has_value());
    // The data sections are zeros either way (checked elsewhere); large
    // checkpoints are compared by size and their first megabyte.
    for (const char* name : {"config.json", "model.safetensors"}) {
      const auto tool_file = root / "tool" / name;
      const auto library_file = root / "library" / name;
      EXPECT_EQ(std::filesystem::file_size(tool_file), std::filesystem::file_size(library_file));
      const std::string start = read_file(tool_file, 1 << 20);
      // Requiring a non-empty start keeps the comparison from passing when both reads come back
      // empty.
      EXPECT_FALSE(start.empty()) << name;
      // EXPECT_TRUE on == is used rather than EXPECT_EQ so that a mismatch does not print up to a
      // megabyte of binary data into the test log.
      EXPECT_TRUE(start == read_file(library_file, 1 << 20)) << name;
    }
  }
}

// In all three cases the library is given Geometry::tiny(), so the sizes passed on the command
// line are expected in the layout's model_args and the text options instead. For open_clip,
// --hidden-size 16 and --intermediate-size 32 appear as embed_dim 16 and mlp_ratio 32 / 16 = 2.0.
TEST(MakeCheckpoint, OpenClipTimmAndClipAsTheLibraryWritesThem) {
  struct Case {
    std::vector<std::string> args;
    CheckpointOptions options;
    std::vector<std::string> files;
  };
  CheckpointOptions open_clip{.dtype = "F32",
                              .text = {.vocab_size = 64, .max_position_embeddings = 8},
                              .fill = DataFill::random,
                              .random_seed = 3,
                              .format = CheckpointFormat::open_clip};
  open_clip.layouts.model_args = {.img_size = 32, .patch_size = 8, .embed_dim = 16, .depth = 1,
                                  .num_heads = 4, .mlp_ratio = 2.0};
  open_clip.layouts.nonscalar_logit_scale = true;
  CheckpointOptions timm{.omit_keys = {"pretrained_cfg.crop_pct"},
                         .format = CheckpointFormat::timm,
                         .pickle = PickleFiles::too};
  timm.layouts.architecture = "naflexvit_base_patch16_siglip";
  timm.layouts.model_args = {.depth = 1};
  CheckpointOptions clip{.text_tower = true, .layout = ConfigLayout::siglip, .clip = true};
  const std::vector<Case> cases = {
      {{"--layout", "open_clip", "--dtype", "F32", "--random", "3", "--vocab-size", "64",
        "--text-positions", "8", "--hidden-size", "16", "--image-size", "32", "--patch-size", "8",
        "--layers", "1", "--heads", "4", "--intermediate-size", "32", "--nonscalar-logit-scale"},
       open_clip,
       {"open_clip_config.json", "open_clip_model.safetensors"}},
      {{"--layout", "timm", "--architecture", "naflexvit_base_patch16_siglip", "--layers", "1",
        "--omit-key", "pretrained_cfg.crop_pct", "--pickle-too"},
       timm,
       {"config.json", "model.safetensors", "pytorch_model.bin"}},
      {{"--clip", "--text-tower"}, clip, {"config.json", "model.safetensors"}},
  };
  for (const Case& c : cases) {
    TempDir root;
    auto args = c.args;
    args.push_back(root / "tool");
    const auto result = run_command(program, args);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out + result.err, "");
    ASSERT_TRUE(write_model_directory(root / "library", Geometry::tiny(), c.options).has_value());
    std::vector<std::string> names;
    // directory_iterator yields entries in no fixed order, so the names are sorted before being
    // compared with the expected list, which is written in sorted order. Any extra or missing file
    // fails the check.
    for (const auto& entry : std::filesystem::directory_iterator(root / "tool")) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.files);
    for (const std::string& name : c.files) {
      const std::string written = read_file(root / "tool" / name, 1 << 20);
      EXPECT_FALSE(written.empty()) << name;
      EXPECT_TRUE(written == read_file(root / "library" / name, 1 << 20)) << name;
    }
  }
}

// One run combines the rarer options: a glob giving the logit_* tensors F16, the probe's values
// read from a file, three shards with logit_bias passed to --unlist, and a stray file.
TEST(MakeCheckpoint, ShardsValuesAndLayoutsAsTheLibraryWritesThem) {
  TempDir root;
  // The probe's values are 64 bytes of 0x7f. The library gets the same bytes directly in
  // options.values, so the tool must pass the file's contents through unchanged.
  const std::string values(64, '\x7f');
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool reads it.
    std::ofstream(root / "probe.bin", std::ios::binary) << values;
  }
  const auto result = run_command(
      program, {"--layout", "siglip2", "--text-tower", "--vocab-size", "64", "--dtype", "F32",
                "--tensor-dtype", "logit_*=F16", "--position-ids", "--random", "9", "--values",
                "vision_model.head.probe=" + (root / "probe.bin").string(), "--shards", "3",
                "--unlist", "logit_bias", "--stray-file", "old.safetensors", root / "tool"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  const CheckpointOptions options{
      .dtype = "F32",
      .text_tower = true,
      .text = {.vocab_size = 64},
      .fill = DataFill::random,
      .layout = ConfigLayout::siglip2,
      .position_ids = true,
      .dtypes = {{"logit_*", "F16"}},
      .values = {{"vision_model.head.probe", values}},
      .random_seed = 9,
      .shards = {.count = 3, .unlist = {"logit_bias"}, .stray_files = {"old.safetensors"}}};
  ASSERT_TRUE(write_model_directory(root / "library", Geometry::tiny(), options).has_value());
  std::vector<std::string> names;
  // The names come from the library's directory, and each file is read whole from both sides,
  // since the tiny geometry keeps the files small.
  for (const auto& entry : std::filesystem::directory_iterator(root / "library")) {
    names.push_back(entry.path().filename());
  }
  EXPECT_EQ(names.size(), 6u);  // config, three shards, index, stray file
  for (const std::string& name : names) {
    const std::string written = read_file(root / "tool" / name);
    EXPECT_FALSE(written.empty()) << name;
    EXPECT_TRUE(written == read_file(root / "library" / name)) << name;
  }
}

}  // namespace
}  // namespace tolva
