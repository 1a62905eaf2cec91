// The whole command, run as a separate process on real files; standard
// output, standard error and the exit status compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "command_runner.hpp"
#include "temporary_directory.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva::testing {
namespace {

// The first info line as it looks after mask, logged under the tolva_models target when the weight
// index loads.
const std::string kLoaded =
    "<time>  INFO tolva_models: loaded SigLIP vision weight index image_size=224 patch_size=16 "
    "sequence_length=196 hidden_size=768 layers=12 heads=12\n";
// The base geometry gives patch_grid 224 / 16 = 14 and sequence_length 14 × 14 = 196. fp16_bytes
// is twice the parameter count: 2 × 92884224 = 185768448.
const std::string kReport =
    "<time>  INFO tolva_siglip_inspect: validated complete SigLIP vision checkpoint parameters=92884224 "
    "fp16_bytes=185768448 patch_grid=14 sequence_length=196\n";
// This is a regex, so the parentheses and dots are escaped. Line and column are matched with \d+,
// so edits to the inspector source do not break it. The report begins with an empty line.
const std::string kUsageReportPattern =
    "\nthread 'main' \\(<pid>\\) panicked at tolva-models/src/bin/tolva-siglip-inspect\\.cpp:\\d+:\\d+:\n"
    "usage: tolva-siglip-inspect MODEL_DIRECTORY\n"
    "note: run with `TOLVA_BACKTRACE=1` environment variable to display a backtrace\n";

class CommandTest : public ::testing::Test {
 protected:
  // Writes one complete checkpoint, text tower included, once for the whole suite. Tests that need
  // broken layouts build their own directories.
  static void SetUpTestSuite() {
    base_ = new TemporaryDirectory();
    CheckpointOptions options;
    options.text_tower = true;
    auto written = write_model_directory(base_->path() / "siglip", Geometry::base(), options);
    ASSERT_TRUE(written) << written.error();
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  static std::string base_checkpoint() { return (base_->path() / "siglip").string(); }

  static TemporaryDirectory* base_;
};
// Null outside the suite, so a test run without SetUpTestSuite fails on the first base_checkpoint
// call.
TemporaryDirectory* CommandTest::base_ = nullptr;

TEST_F(CommandTest, MissingArgumentEndsThroughTheFatalReport) {
  // No argument and an empty environment: a fatal report with status 101, and nothing on standard
  // output.
  const RunResult run = run_inspector({}, {});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::regex_match(mask(run.err), std::regex(kUsageReportPattern))) << run.err;
}

TEST_F(CommandTest, FilterWarningsComeBeforeTheUsageReport) {
  // The filter value "=info,tolva_models[,info" splits into three directives. The first two are
  // rejected and warned about in order, before the report; the valid "info" produces no output,
  // since the run never gets that far.
  const RunResult run = run_inspector({}, {"TOLVA_LOG==info,tolva_models[,info"});
  EXPECT_EQ(run.status, 101);
  EXPECT_TRUE(std::regex_match(mask(run.err), std::regex("ignoring `=info`: invalid filter directive\n"
                                                         "ignoring `tolva_models\\[`: invalid filter directive\n" +
                                                         kUsageReportPattern)))
      << run.err;
}

TEST_F(CommandTest, BacktraceReplacesTheHintWhenAskedFor) {
  const RunResult run = run_inspector({}, {"TOLVA_BACKTRACE=1"});
  EXPECT_EQ(run.status, 101);
  // With a backtrace requested, the backtrace header follows the usage line directly and the hint
  // line disappears.
  EXPECT_NE(run.err.find("usage: tolva-siglip-inspect MODEL_DIRECTORY\nstack backtrace:\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("note: run with"), std::string::npos);
}

TEST_F(CommandTest, SuccessWithTheFilterUnsetWritesNothing) {
  // With TOLVA_LOG unset, a successful run writes nothing to either stream.
  const RunResult run = run_inspector({base_checkpoint()}, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(CommandTest, InfoWritesBothLinesInOrder) {
  // The extra arguments are ignored. Both info lines go to standard output, not standard error,
  // with the load line before the report.
  const RunResult run = run_inspector({base_checkpoint(), "ignored", "arguments"}, {"TOLVA_LOG=info", "NO_COLOR=1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(mask(run.out), kLoaded + kReport);
  EXPECT_EQ(run.err, "");
}

TEST_F(CommandTest, StyledLinesAreWrittenIntoFilesToo) {
  // An empty NO_COLOR and an absent one both give styled output, even though standard output here
  // is a file. The filter lets only the report line through.
  for (const char* no_color : std::vector<const char*>{"NO_COLOR=", nullptr}) {
    std::vector<std::string> env = {"TOLVA_LOG=tolva_siglip_inspect=info"};
    if (no_color != nullptr) env.emplace_back(no_color);
    const RunResult run = run_inspector({base_checkpoint()}, env);
    EXPECT_EQ(run.status, 0);
    // mask still finds the timestamp because the styling escapes surround it without splitting it.
    EXPECT_EQ(mask(run.out),
              "\x1b[2m<time>\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mtolva_siglip_inspect\x1b[0m\x1b[2m:\x1b[0m validated "
              "complete SigLIP vision checkpoint \x1b[3mparameters\x1b[0m\x1b[2m=\x1b[0m92884224 "
              "\x1b[3mfp16_bytes\x1b[0m\x1b[2m=\x1b[0m185768448 \x1b[3mpatch_grid\x1b[0m\x1b[2m=\x1b[0m14 "
              "\x1b[3msequence_length\x1b[0m\x1b[2m=\x1b[0m196\n");
  }
}

TEST_F(CommandTest, FilterSelectsTheLines) {
  const struct {
    const char* filter;
    std::string out;
  } cases[] = {
      {"tolva_siglip_inspect=info", kReport},
      {"tolva_models=info", kLoaded},
      {"tolva=info", kLoaded + kReport},
      {"TOLVA_MODELS=info", ""},
      {"info,tolva_models=off", kReport},
      {"[{parameters}]=info", kReport},
      {"warn", ""},
  };
  for (const auto& c : cases) {
    const RunResult run = run_inspector({base_checkpoint()}, {std::string("TOLVA_LOG=") + c.filter, "NO_COLOR=1"});
    EXPECT_EQ(run.status, 0) << c.filter;
    EXPECT_EQ(mask(run.out), c.out) << c.filter;
    EXPECT_EQ(run.err, "") << c.filter;
  }
}

TEST_F(CommandTest, ClosedStandardOutputLeavesTheStatusAlone) {
  // Writes into the closed descriptor change neither the status nor standard error.
  const RunResult run = run_inspector({base_checkpoint()}, {"TOLVA_LOG=info"}, StandardOutput::Closed);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST_F(CommandTest, BrokenPipeLosesTheLinesAndSaysSo) {
  const RunResult run = run_inspector({base_checkpoint()}, {"TOLVA_LOG=info", "NO_COLOR=1"}, StandardOutput::BrokenPipe);
  EXPECT_EQ(run.status, 0);
  // One diagnostic line and an empty line for each lost event.
  const std::regex lost("([^\n]*Broken pipe[^\n]*\n\n){2}");
  // regex_match must cover the whole text, so exactly two pairs, one for each info line, and
  // nothing else may appear.
  EXPECT_TRUE(std::regex_match(run.err, lost)) << run.err;
}

TEST_F(CommandTest, ErrorLines) {
  TemporaryDirectory dir;
  // Writing a file beneath config.json turns config.json into a directory. The same is done for
  // model.safetensors below.
  dir.write("config-is-dir/config.json/x", "");
  // Only image_size is given, so parsing stops at the inner closing brace, column 37, with
  // hidden_size missing.
  dir.write("bad-json/config.json", "{\"vision_config\": {\"image_size\": 224}}");
  // Column 21 is the closing quote of "x", where a string appears in place of the object.
  dir.write("string/config.json", "{\"vision_config\": \"x\"}");
  dir.write("no-weights/config.json", config_json(Geometry::base()));
  dir.write("weights-dir/config.json", config_json(Geometry::base()));
  dir.write("weights-dir/model.safetensors/x", "");
  dir.write("empty-weights/config.json", config_json(Geometry::base()));
  // A zero-length weight file cannot hold the header's length prefix, hence HeaderTooSmall.
  dir.write("empty-weights/model.safetensors", "");
  const struct {
    const char* directory;
    std::string err;
  } cases[] = {
      {"missing", "Error: Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })\n"},
      {"config-is-dir", "Error: Json(Error(\"Is a directory (os error 21)\", line: 0, column: 0))\n"},
      {"bad-json", "Error: Json(Error(\"missing field `hidden_size`\", line: 1, column: 37))\n"},
      {"string",
       "Error: Json(Error(\"invalid type: string \\\"x\\\", expected struct SiglipVisionConfig\", line: 1, column: 21))\n"},
      {"no-weights", "Error: Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })\n"},
      {"weights-dir", "Error: Io(Os { code: 19, kind: Uncategorized, message: \"No such device\" })\n"},
      {"empty-weights", "Error: SafeTensors(HeaderTooSmall)\n"},
  };
  for (const auto& c : cases) {
    // Each case is a checkpoint error, status 1 rather than a fatal report. Even with
    // TOLVA_LOG=info nothing reaches standard output, because loading never completes.
    const RunResult run = run_inspector({(dir.path() / c.directory).string()}, {"TOLVA_LOG=info"});
    EXPECT_EQ(run.status, 1) << c.directory;
    EXPECT_EQ(run.out, "") << c.directory;
    EXPECT_EQ(run.err, c.err) << c.directory;
  }
}

TEST_F(CommandTest, DirectoryArgumentForms) {
  TemporaryDirectory dir;
  auto written = write_model_directory(dir.path() / "ck\xff", Geometry::tiny());
  ASSERT_TRUE(written) << written.error();
  // Not UTF-8, with and without a final "/", and empty (the working directory).
  const RunResult raw = run_inspector({(dir.path() / "ck\xff").string()}, {});
  EXPECT_EQ(raw.status, 0) << raw.err;
  const RunResult slash = run_inspector({(dir.path() / "ck\xff").string() + "/"}, {});
  EXPECT_EQ(slash.status, 0) << slash.err;
  // An empty argument stands for the working directory, which here is the checkpoint itself.
  const RunResult empty = run_inspector({""}, {}, StandardOutput::Captured, (dir.path() / "ck\xff").string());
  EXPECT_EQ(empty.status, 0) << empty.err;
  // The same empty argument elsewhere finds no config.json and ends with NotFound.
  const RunResult empty_elsewhere = run_inspector({""}, {}, StandardOutput::Captured, dir.str());
  EXPECT_EQ(empty_elsewhere.status, 1);
  EXPECT_EQ(empty_elsewhere.err, "Error: Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })\n");
}

// Size arithmetic that overflows ends the run through the fatal report, with
// nothing after it.
TEST_F(CommandTest, OverflowingSizesEndTheRun) {
  TemporaryDirectory dir;
  // Only the four sizes under test vary. The other fields are fixed at small values.
  const auto config = [](std::uint64_t hidden, std::uint64_t image, std::uint64_t patch, std::uint64_t channels) {
    return "{\"vision_config\": {\"hidden_size\": " + std::to_string(hidden) + ", \"image_size\": " + std::to_string(image) +
           ", \"intermediate_size\": 8, \"num_attention_heads\": 1, \"num_channels\": " + std::to_string(channels) +
           ", \"num_hidden_layers\": 1, \"patch_size\": " + std::to_string(patch) + "}}";
  };
  // A patch size of 2^32 squares to 2^64. Status 101 despite the unreadable weight file shows the
  // overflow is reached before that file is judged.
  dir.write("patch/config.json", config(4, 8, 4294967296ull, 3));
  dir.write("patch/model.safetensors", "not even a header");
  // 2^62 channels × 4 × 4 = 2^66 overflows, although the empty weight file would otherwise give
  // HeaderTooSmall.
  dir.write("channels/config.json", config(4, 8, 4, 4611686018427387904ull));
  dir.write("channels/model.safetensors", "");
  // Lookups 1 and 2 succeed; the square of the patch grid (2^32) overflows.
  dir.write("grid/config.json", config(4, 4294967296ull, 1, 1));
  // A valid header holding just the two embedding tensors, so the check gets past its lookups and
  // reaches the grid arithmetic.
  const std::vector<PlannedTensor> embeddings = {
      {"vision_model.embeddings.patch_embedding.weight", "F32", {4, 1, 1, 1}},
      {"vision_model.embeddings.patch_embedding.bias", "F32", {4}},
  };
  ASSERT_TRUE(write_safetensors(dir.path() / "grid/model.safetensors", embeddings));
  for (const char* name : {"patch", "channels", "grid"}) {
    const RunResult run = run_inspector({(dir.path() / name).string()}, {"TOLVA_LOG=info"});
    EXPECT_EQ(run.status, 101) << name;
    EXPECT_EQ(run.out, "") << name;
    // The panic location is matched loosely: any source or header file under tolva-models/src, at
    // any line and column.
    EXPECT_TRUE(std::regex_match(
        mask(run.err), std::regex("\nthread 'main' \\(<pid>\\) panicked at tolva-models/src/[a-z_]+\\.(cpp|hpp):\\d+:\\d+:\n"
                                  "attempt to multiply with overflow\n"
                                  "note: run with `TOLVA_BACKTRACE=1` environment variable to display a backtrace\n")))
        << name << ": " << run.err;
  }
}

// The help text, compared byte for byte, including the raw string's final newline.
const std::string kUsage = R"(usage: tolva-siglip-inspect MODEL_DIRECTORY

Checks that MODEL_DIRECTORY/model.safetensors holds every tensor of the SigLIP
vision tower that MODEL_DIRECTORY/config.json describes, each with the shape
the configuration implies, and counts the vision parameters. Only the
safetensors header is read, never tensor values. A successful run prints
nothing unless TOLVA_LOG lets its report through.

Arguments:
  MODEL_DIRECTORY  the directory that holds config.json and model.safetensors;
                   arguments after it are ignored. A directory named like one
                   of the options below is given as ./--help
  -h, --help       print this text (only as the first argument)
  -V, --version    print the version (only as the first argument)

Environment:
  TOLVA_LOG        which events to print: "info" for both lines,
                   "tolva_siglip_inspect=info" for the report alone; unset,
                   errors only, so a successful run prints nothing
  NO_COLOR         when not empty, lines without ANSI styling
  TOLVA_BACKTRACE  when set and not 0, a fatal report prints a stack backtrace

Exit status:
  0    the checkpoint is complete and every shape matches
  1    a checkpoint error, told in one "Error: " line on standard error
  101  a fatal report: no MODEL_DIRECTORY, or a size beyond 64 bits

The checks, every message and examples: man tolva-siglip-inspect
)";
const std::string kNotFound = "Error: Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })\n";
const std::string kNoSuchDevice = "Error: Io(Os { code: 19, kind: Uncategorized, message: \"No such device\" })\n";

// The options are exact first arguments; they print on standard output and
// nothing else, whatever follows them and whatever the log filter says.
TEST_F(CommandTest, HelpAndVersion) {
  // Built from the TOLVA_VERSION macro; its form is checked at the end of the test.
  const std::string version = std::string("tolva-siglip-inspect ") + TOLVA_VERSION + "\n";
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } cases[] = {
      {{"--help"}, kUsage},
      {{"-h"}, kUsage},
      {{"--version"}, version},
      {{"-V"}, version},
      {{"--help", base_checkpoint()}, kUsage},
      {{"-V", "--help"}, version},
  };
  for (const auto& c : cases) {
    // The second environment holds an invalid filter. An empty standard error shows the filter is
    // not even parsed for these options.
    for (const std::vector<std::string>& env : {std::vector<std::string>{}, {"TOLVA_LOG==info", "NO_COLOR=1"}}) {
      const RunResult run = run_inspector(c.arguments, env);
      EXPECT_EQ(run.status, 0) << c.arguments[0];
      EXPECT_EQ(run.out, c.out) << c.arguments[0];
      EXPECT_EQ(run.err, "") << c.arguments[0];
    }
  }
  // The version must read 0.x.y.
  EXPECT_TRUE(std::regex_match(version, std::regex("tolva-siglip-inspect 0\\.\\d+\\.\\d+\n"))) << version;
}

TEST_F(CommandTest, HelpThatCannotBeWrittenIsAnError) {
  for (const char* option : {"--help", "-V"}) {
    // Writes to /dev/full fail with ENOSPC, and the failed write turns into status 1 with an error
    // line, not a silent exit 0.
    const RunResult run = run_inspector({option}, {}, StandardOutput::Full);
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_EQ(run.err, "Error: Io(Os { code: 28, kind: StorageFull, message: \"No space left on device\" })\n")
        << option;
  }
}

// Every argument other than the four options names a directory, as before:
// one that looks like an option is a directory when it exists and an error
// about config.json when it does not.
TEST_F(CommandTest, ArgumentsThatLookLikeOptionsAreDirectories) {
  TemporaryDirectory dir;
  // Real checkpoints named exactly like the four options, plus -x, which is not an option.
  for (const char* name : {"--help", "-h", "--version", "-V", "-x"}) {
    auto written = write_model_directory(dir.path() / name, Geometry::tiny());
    ASSERT_TRUE(written) << written.error();
  }
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  } cases[] = {
      {{"./--help"}, 0, ""},
      {{"./-h"}, 0, ""},
      {{"./--version"}, 0, ""},
      {{"./-V"}, 0, ""},
      {{(dir.path() / "--help").string()}, 0, ""},
      {{"-x"}, 0, ""},
      {{"-x", "--help"}, 0, ""},
      {{"./-x/", "-V"}, 0, ""},
      {{"-y"}, 1, kNotFound},
      {{"--help=yes"}, 1, kNotFound},
      {{"--HELP"}, 1, kNotFound},
      {{"-help"}, 1, kNotFound},
      {{"-hV"}, 1, kNotFound},
      {{"--"}, 1, kNotFound},
      {{"-"}, 1, kNotFound},
      {{" --help"}, 1, kNotFound},
  };
  for (const auto& c : cases) {
    // Runs inside dir, so relative names resolve against it.
    const RunResult run = run_inspector(c.arguments, {}, StandardOutput::Captured, dir.str());
    EXPECT_EQ(run.status, c.status) << c.arguments[0];
    EXPECT_EQ(run.out, "") << c.arguments[0];
    EXPECT_EQ(run.err, c.err) << c.arguments[0];
  }
}

// Only a regular file can be mapped: a named pipe or a device in place of the
// weight file fails at once, as a directory does, instead of waiting for a writer.
TEST_F(CommandTest, WeightFileThatIsNoRegularFileFailsAtOnce) {
  TemporaryDirectory dir;
  dir.write("pipe/config.json", config_json(Geometry::tiny()));
  // Opening a FIFO for reading normally blocks until a writer appears. The 10-second timeout turns
  // such a wait into a failed test.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe/model.safetensors").c_str(), 0600), 0);
  dir.write("device/config.json", config_json(Geometry::tiny()));
  // A link to the null device, a character device, fails with "No such device", like a directory
  // in ErrorLines.
  std::filesystem::create_symlink("/dev/null", dir.path() / "device/model.safetensors");
  for (const char* name : {"pipe", "device"}) {
    const RunResult run = run_inspector({(dir.path() / name).string()}, {"TOLVA_LOG=info"}, StandardOutput::Captured,
                                        "", std::chrono::seconds(10));
    // Checked first, because a killed child would report status 137 and hide the cause.
    EXPECT_FALSE(run.timed_out) << name << ": still waiting after 10 s";
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(run.err, kNoSuchDevice) << name;
  }
}

// A named pipe in place of config.json is read without waiting for a writer:
// without one it holds nothing, like the null device; a directory fails at its
// first read.
TEST_F(CommandTest, ConfigThatIsNoRegularFileFailsAtOnce) {
  TemporaryDirectory dir;
  std::filesystem::create_directories(dir.path() / "pipe");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe/config.json").c_str(), 0600), 0);
  std::filesystem::create_directories(dir.path() / "device");
  std::filesystem::create_symlink("/dev/null", dir.path() / "device/config.json");
  dir.write("directory/config.json/x", "");
  const std::string kEmpty = "Error: Json(Error(\"EOF while parsing a value\", line: 1, column: 0))\n";
  const struct {
    const char* directory;
    std::string err;
  } cases[] = {
      {"pipe", kEmpty},
      {"device", kEmpty},
      {"directory", "Error: Json(Error(\"Is a directory (os error 21)\", line: 0, column: 0))\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = run_inspector({(dir.path() / c.directory).string()}, {"TOLVA_LOG=info"},
                                        StandardOutput::Captured, "", std::chrono::seconds(10));
    EXPECT_FALSE(run.timed_out) << c.directory << ": still waiting after 10 s";
    EXPECT_EQ(run.status, 1) << c.directory;
    EXPECT_EQ(run.out, "") << c.directory;
    EXPECT_EQ(run.err, c.err) << c.directory;
  }
}

}  // namespace
}  // namespace tolva::testing
