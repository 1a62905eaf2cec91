// `tolva list` run as a separate process on weight files and model
// directories written into a temporary directory; standard output, standard
// error and the exit status compared exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>

#include "shared_directory_test.hpp"
#include "tolva/cli/tensor_listing_render.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva::cli::testing {
namespace {


// Four tensors, two of them layers of one pattern, and an integer buffer.
// Header: 8 + 352 bytes, so the data section starts at offset 360.
const std::vector<PlannedTensor> kLayers = {
    {"encoder.layers.0.fc1.weight", "F32", {2, 3}},
    {"encoder.layers.1.fc1.weight", "F32", {2, 3}},
    {"encoder.layers.10.fc1.weight", "BF16", {2, 3}},
    {"position_ids", "I64", {1, 4}},
};

// Gives the floats' bytes as they lie in memory, the form WriteOptions::values takes; six floats
// make 24 bytes, the size of an F32 [2, 3] tensor.
std::string floats(std::initializer_list<float> values) { return bytes_of(std::span(values.begin(), values.size())); }

// Every weight file and directory the tests read is written once for the whole suite into the
// shared directory, and the tests name them by paths relative to it.
class ListCommandTest : public SharedDirectoryTest {
 public:
  // The values are chosen so that every statistic can be worked by hand. Layer 0 has one NaN and
  // one zero; its other values 1, 3, 1, 3, -0 give a mean of 8/5 = 1.6 and a std of sqrt(7.2/5) =
  // 1.2. Layer 1 has one -inf; 5, 5, 5, 5, 0 give a mean of 4 and a std of sqrt(20/5) = 2. So NaN
  // and infinities count apart and stay out of the mean.
  static void SetUpTestSuite() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    WriteOptions options;
    options.values = {
        {"encoder.layers.0.fc1.weight", floats({1, 3, 1, 3, nan, -0.0f})},
        {"encoder.layers.1.fc1.weight", floats({-inf, 5, 5, 5, 5, 0})},
        // BF16 1.0 (0x3F80) and 2.0 (0x4000), three each.
        {"encoder.layers.10.fc1.weight", std::string("\x80\x3f\x80\x3f\x80\x3f\x00\x40\x00\x40\x00\x40", 12)},
        {"position_ids", bytes_of(std::span<const std::int64_t>(std::vector<std::int64_t>{0, 1, 2, 3}))},
    };
    // The result carries an error text when it fails; an ASSERT here only ends SetUpTestSuite, and
    // the tests that need the file then fail on their own.
    auto written = write_safetensors(directory().path() / "layers.safetensors", kLayers, options);
    ASSERT_TRUE(written) << written.error();

    CheckpointOptions sharded;
    sharded.dtype = "F32";
    sharded.layout = ConfigLayout::siglip_vision_model;
    sharded.shards.count = 2;
    written = write_model_directory(directory().path() / "sharded", Geometry::tiny(), sharded);
    ASSERT_TRUE(written) << written.error();
    // These are the same options with the second shard dropped. The index still maps tensors to
    // that shard, so the listing meets a file the index names but the directory lacks.
    sharded.shards.drop = {2};
    written = write_model_directory(directory().path() / "shard-gone", Geometry::tiny(), sharded);
    ASSERT_TRUE(written) << written.error();

    // Enough tensors for every output form to pass through several writes.
    std::vector<PlannedTensor> many;
    // Each tensor has shape {}, so each holds one F32 element of 4 bytes. The names differ only in
    // numbers, which --pattern folds, so that form of the listing stays short.
    for (int i = 0; i < 3000; ++i) many.push_back({"block." + std::to_string(i % 7) + ".tensor_" + std::to_string(i), "F32", {}});
    written = write_safetensors(directory().path() / "many.safetensors", many, WriteOptions{});
    ASSERT_TRUE(written) << written.error();

    // The header length is 0x10 = 16 bytes, but only the 4 bytes {"a" follow it. Reading the
    // header therefore fails with InvalidHeaderLength.
    directory().write("truncated.safetensors", std::string("\x10\x00\x00\x00\x00\x00\x00\x00{\"a\"", 12));
  }
};

// Standard error defaults to empty, so a call that passes no err also checks that nothing was
// written there.
void expect_run(const RunResult& run, int status, const std::string& out, const std::string& err = "") {
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.out, out);
  EXPECT_EQ(run.err, err);
}

// Totals are given per dtype and then overall, with bytes taken as elements × size: BF16 6 × 2 =
// 12, F32 12 × 4 = 48, I64 4 × 8 = 32, a total of 92 bytes over 22 elements.
const std::string kLayersTotals =
    "\n"
    "totals\n"
    "  BF16    1 tensor   6 elements  12 B\n"
    "  F32    2 tensors  12 elements  48 B\n"
    "  I64     1 tensor   4 elements  32 B\n"
    "  total  4 tensors  22 elements  92 B\n";

// Each offset is the one before it plus the bytes before it: 360, then 360 + 24 = 384, then 384 +
// 24 = 408, then 408 + 12 (BF16) = 420.
TEST_F(ListCommandTest, OneRowPerTensorInDataOrderThenTotals) {
  expect_run(tolva({"list", "layers.safetensors"}), 0,
             "NAME                          TYPE  SHAPE   ELEMENTS  BYTES  OFFSET\n"
             "encoder.layers.0.fc1.weight   F32   [2, 3]         6   24 B     360\n"
             "encoder.layers.1.fc1.weight   F32   [2, 3]         6   24 B     384\n"
             "encoder.layers.10.fc1.weight  BF16  [2, 3]         6   12 B     408\n"
             "position_ids                  I64   [1, 4]         4   32 B     420\n" +
                 kLayersTotals);
}

// Layers 0 and 1 agree in type and shape, so they fold into one row of ×2 holding 12 elements and
// 48 B. Layer 10 shares the pattern but is BF16, so it gets its own row and no count. The folded
// form has no OFFSET column.
TEST_F(ListCommandTest, PatternFoldsLayerNumbersOfOneTypeAndShape) {
  expect_run(tolva({"list", "--pattern", "layers.safetensors"}), 0,
             "NAME                         COUNT  TYPE  SHAPE   ELEMENTS  BYTES\n"
             "encoder.layers.#.fc1.weight     ×2  F32   [2, 3]        12   48 B\n"
             "encoder.layers.#.fc1.weight         BF16  [2, 3]         6   12 B\n"
             "position_ids                        I64   [1, 4]         4   32 B\n" +
                 kLayersTotals);
}

// The integer tensor gets counts, min and max, but "-" for mean and std. Its one zero is the value
// 0 in 0..3.
TEST_F(ListCommandTest, StatsAddTheValueColumns) {
  expect_run(tolva({"list", "--stats", "layers.safetensors"}), 0,
             "NAME                          TYPE  SHAPE   ELEMENTS  BYTES  OFFSET  NAN  +INF  -INF  ZEROS  HUGE  "
             "MIN  MAX  MEAN  STD\n"
             "encoder.layers.0.fc1.weight   F32   [2, 3]         6   24 B     360    1     0     0      1     0   "
             "-0    3   1.6  1.2\n"
             "encoder.layers.1.fc1.weight   F32   [2, 3]         6   24 B     384    0     0     1      1     0    "
             "0    5     4    2\n"
             "encoder.layers.10.fc1.weight  BF16  [2, 3]         6   12 B     408    0     0     0      0     0    "
             "1    2   1.5  0.5\n"
             "position_ids                  I64   [1, 4]         4   32 B     420    0     0     0      1     0    "
             "0    3     -    -\n" +
                 kLayersTotals);
  // The pattern's statistics are those of its tensors' values taken together.
  const RunResult folded = tolva({"list", "--stats", "--pattern", "layers.safetensors"});
  // The folded statistics are taken over the ten finite values of both layers together. They sum
  // to 28, giving a mean of 2.8; the squared deviations sum to 41.6, giving a std of sqrt(4.16) ≈
  // 2.04. The min stays -0, where the -0 of layer 0 meets the 0 of layer 1.
  EXPECT_EQ(folded.status, 0);
  EXPECT_NE(folded.out.find("encoder.layers.#.fc1.weight     ×2  F32   [2, 3]        12   48 B    1     0     1      2"
                            "     0   -0    5   2.8  2.04\n"),
            std::string::npos)
      << folded.out;
}

// The file's 452 bytes are the 360 bytes before the data plus the 92 bytes of data. Without
// --stats, "values" is null for every tensor.
TEST_F(ListCommandTest, JsonIsOneObjectWithEveryKey) {
  expect_run(
      tolva({"list", "--json", "layers.safetensors"}), 0,
      R"({"path":"layers.safetensors","sharded":false,"files":[{"name":"layers.safetensors","bytes":452}],"tensors":[)"
      R"({"name":"encoder.layers.0.fc1.weight","dtype":"F32","shape":[2,3],"elements":6,"bytes":24,)"
      R"("file":"layers.safetensors","offset":360,"values":null},)"
      R"({"name":"encoder.layers.1.fc1.weight","dtype":"F32","shape":[2,3],"elements":6,"bytes":24,)"
      R"("file":"layers.safetensors","offset":384,"values":null},)"
      R"({"name":"encoder.layers.10.fc1.weight","dtype":"BF16","shape":[2,3],"elements":6,"bytes":12,)"
      R"("file":"layers.safetensors","offset":408,"values":null},)"
      R"({"name":"position_ids","dtype":"I64","shape":[1,4],"elements":4,"bytes":32,)"
      R"("file":"layers.safetensors","offset":420,"values":null}],)"
      R"("totals":{"tensors":4,"elements":22,"bytes":92,"by_dtype":{"BF16":{"tensors":1,"elements":6,"bytes":12},)"
      R"("F32":{"tensors":2,"elements":12,"bytes":48},"I64":{"tensors":1,"elements":4,"bytes":32}}},"errors":[]})"
      "\n");

  // JSON keeps the full precision of the std that the text rounds to 2.04, and it writes null
  // where the text shows "-" for an integer mean or std.
  const RunResult stats = tolva({"list", "--json", "--stats", "--pattern", "layers.safetensors"});
  EXPECT_EQ(stats.status, 0);
  EXPECT_EQ(stats.err, "");
  EXPECT_NE(stats.out.find(R"("patterns":[{"pattern":"encoder.layers.#.fc1.weight","count":2,"dtype":"F32",)"
                           R"("shape":[2,3],"elements":12,"bytes":48,"values":{"nan":1,"pos_inf":0,"neg_inf":1,)"
                           R"("zeros":2,"huge":0,"min":-0,"max":5,"mean":2.8,"std":2.039607805437114}},)"),
            std::string::npos)
      << stats.out;
  EXPECT_NE(stats.out.find(R"({"pattern":"position_ids","count":1,"dtype":"I64","shape":[1,4],"elements":4,)"
                           R"("bytes":32,"values":{"nan":0,"pos_inf":0,"neg_inf":0,"zeros":1,"huge":0,)"
                           R"("min":0,"max":3,"mean":null,"std":null}}],)"),
            std::string::npos)
      << stats.out;
}

// patch_embedding [16, 3, 8, 8] has 3,072 elements, or 12,288 bytes = 12.0 KiB. fc2 [16, 32] has
// 512 elements, or 2,048 bytes = 2.0 KiB. The totals are 10,032 × 4 = 40,128 bytes = 39.19 KiB,
// shown as 39.2.
TEST_F(ListCommandTest, ShardedDirectoryNamesEachTensorsFile) {
  const RunResult run = tolva({"list", "sharded"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with(
      "NAME                                                     TYPE  SHAPE          ELEMENTS     BYTES  FILE      "
      "                        OFFSET\n"
      "vision_model.embeddings.patch_embedding.weight           F32   [16, 3, 8, 8]     3,072  12.0 KiB  "
      "model-00001-of-00002.safetensors    1936\n"))
      << run.out;
  EXPECT_NE(run.out.find("vision_model.encoder.layers.0.mlp.fc2.weight             F32   [16, 32]            512   "
                         "2.0 KiB  model-00002-of-00002.safetensors    3248\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with("totals\n"
                                "  F32    48 tensors  10,032 elements  39.2 KiB\n"
                                "  total  48 tensors  10,032 elements  39.2 KiB\n"))
      << run.out;
}

// A file that cannot be read gives status 1, nothing on standard output in text form, and one
// prefixed line on standard error.
TEST_F(ListCommandTest, WhatCannotBeReadIsAnErrorWithStatusOne) {
  expect_run(tolva({"list", "missing.safetensors"}), 1, "",
             "tolva list: cannot open missing.safetensors: No such file or directory (os error 2)\n");
  expect_run(tolva({"list", "truncated.safetensors"}), 1, "",
             "tolva list: cannot read the header of truncated.safetensors: "
             "SafeTensors(InvalidHeaderLength)\n");
  // In JSON the object is still written whole, with empty arrays and zero totals; the message goes
  // into "errors" without the "tolva list: " prefix.
  const RunResult json = tolva({"list", "--json", "missing.safetensors"});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out,
            R"({"path":"missing.safetensors","sharded":false,"files":[],"tensors":[],)"
            R"("totals":{"tensors":0,"elements":0,"bytes":0,"by_dtype":{}},)"
            R"j("errors":["cannot open missing.safetensors: No such file or directory (os error 2)"]})j"
            "\n");

  // The shards still there are listed.
  const RunResult gone = tolva({"list", "shard-gone"});
  // Of the 48 tensors, 31 are mapped to the missing shard. The other 17 are still listed, with
  // 5,040 elements × 4 = 20,160 bytes = 19.7 KiB, but the status is still 1.
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.out.find("model-00001-of-00002.safetensors"), std::string::npos) << gone.out;
  EXPECT_EQ(gone.err,
            "tolva list: shard-gone: the index maps 31 tensors to model-00002-of-00002.safetensors, "
            "which is not in the directory\n");
  EXPECT_TRUE(gone.out.ends_with("  total  17 tensors  5,040 elements  19.7 KiB\n")) << gone.out;
}

// The index maps a tensor to a file that is no weight file: whatever its
// name, the listing says so and fails, as for any shard it cannot read.
TEST_F(ListCommandTest, ShardThatIsNoWeightFileIsReportedWhateverItsName) {
  CheckpointOptions sharded;
  sharded.dtype = "F32";
  sharded.layout = ConfigLayout::siglip_vision_model;
  sharded.shards.count = 2;
  // config.json is a file of the model directory itself, and notes.txt is written here. Both cases
  // point one tensor of the index at a file that exists but is not a weight file.
  for (const char* shard : {"config.json", "notes.txt"}) {
    const std::string name = std::string("shard-is-") + shard;
    auto written = write_model_directory(directory().path() / name, Geometry::tiny(), sharded);
    ASSERT_TRUE(written) << written.error();
    directory().write(name + "/notes.txt", "not a weight file, but long enough to have a header length\n");
    const std::filesystem::path index = directory().path() / name / "model.safetensors.index.json";
    std::ifstream in(index);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the entry of post_layernorm.bias is rewritten, so every other tensor keeps its real
    // shard.
    const std::string remapped = std::regex_replace(
        text, std::regex(R"("vision_model\.post_layernorm\.bias": "[^"]*")"),
        std::string("\"vision_model.post_layernorm.bias\": \"") + shard + "\"");
    // The index must differ after the rewrite; if the pattern matched nothing, the test would pass
    // without pointing any tensor at the file.
    ASSERT_NE(remapped, text);
    std::ofstream(index) << remapped;

    const RunResult run = tolva({"list", name});
    EXPECT_EQ(run.status, 1) << shard;
    EXPECT_TRUE(run.err.starts_with("tolva list: " + name + ": SafeTensors(")) << run.err;
    EXPECT_NE(run.err.find(std::string("the tensors of ") + shard + " cannot be checked\n"), std::string::npos)
        << run.err;
    // The shards that can be read are still listed.
    EXPECT_NE(run.out.find("vision_model.head.probe"), std::string::npos) << run.out;
  }
}

// A shard cut to nothing while the listing reads its values: at the first
// progress report (the rest of its data then fault: its values are not shown)
// or once every value is read (nothing reads it any more: the listing is that
// of the file as it was read). Either way every tensor is still listed under
// its name, the other shard keeps its values, and the listing renders
// without reading the cut file again.
TEST_F(ListCommandTest, ShardCutWhileItsValuesAreReadLosesItsValuesAlone) {
  // Random fill gives each tensor its own values, so the zero counts compared below check that
  // each tensor kept its own statistics.
  CheckpointOptions sharded;
  sharded.dtype = "F32";
  sharded.layout = ConfigLayout::siglip_vision_model;
  sharded.shards.count = 2;
  sharded.fill = DataFill::random;
  auto written = write_model_directory(directory().path() / "whole", Geometry::tiny(), sharded);
  ASSERT_TRUE(written) << written.error();
  // The untouched directory is listed and scanned as the reference. Its path is set to "whole" so
  // that its rendering can be compared text for text.
  TensorListing whole = list_tensors((directory().path() / "whole").string());
  whole.path = "whole";
  const auto whole_values = scan_listing_values(whole, ValueScanOptions{});
  ASSERT_TRUE(whole_values.has_value());
  ASSERT_EQ(whole.tensors.size(), 48u);

  // The first pass cuts shard 1 to zero bytes at the first progress report, while the scan is
  // still reading. The second pass cuts it only at the report where read equals total, once every
  // value has been read.
  for (const bool after_scan : {false, true}) {
    SCOPED_TRACE(after_scan ? "after the scan" : "during the scan");
    const std::filesystem::path cut = directory().path() / (after_scan ? "cut-after" : "cut-during");
    written = write_model_directory(cut, Geometry::tiny(), sharded);
    ASSERT_TRUE(written) << written.error();
    TensorListing listing = list_tensors(cut.string());
    listing.path = "whole";  // to compare its rendering with the whole one's
    // This flag makes the file be cut once, at the first report that qualifies; the check after
    // the scan shows that a report of that kind did come.
    bool done = false;
    const auto values = scan_listing_values(
        listing, ValueScanOptions{.threads = 1, .progress = [&](std::uint64_t read, std::uint64_t total) {
                                    if (done || (after_scan && read != total)) return;
                                    std::filesystem::resize_file(cut / "model-00001-of-00002.safetensors", 0);
                                    done = true;
                                  }});
    ASSERT_TRUE(values.has_value());
    ASSERT_TRUE(done);
    const ListingRenderOptions render{.values = &*values};
    const ListingRenderOptions whole_render{.values = &*whole_values};
    // After a complete scan the cut file yields no error and renders exactly as the whole listing
    // does, so rendering reads nothing from the files again.
    if (after_scan) {
      EXPECT_EQ(listing.errors, std::vector<std::string>{});
      EXPECT_EQ(render_tensor_listing_text(listing, render), render_tensor_listing_text(whole, whole_render));
      EXPECT_EQ(render_tensor_listing_json(listing, render), render_tensor_listing_json(whole, whole_render));
      continue;
    }
    // The cut during the scan is reported once, naming the file. The scan itself still returns
    // values.
    EXPECT_EQ(listing.errors,
              std::vector<std::string>{"whole: model-00001-of-00002.safetensors changed while being read; its values "
                                       "cannot be shown"});
    // Without the values of the cut shard, the rest is the whole listing.
    EXPECT_EQ(render_tensor_listing_text(listing, {}), render_tensor_listing_text(whole, {}));
    ASSERT_EQ(listing.tensors.size(), whole.tensors.size());
    // The tensor index t, passed as a one-element span, asks for the statistics of that tensor
    // alone. Only the tensors of the cut shard lose their scan; the others keep the zero counts of
    // the reference.
    for (std::size_t t = 0; t < listing.tensors.size(); ++t) {
      const bool in_cut_shard = listing.files[listing.tensors[t].file].name == "model-00001-of-00002.safetensors";
      const TensorStatistics statistics = listed_statistics(listing, *values, {&t, 1});
      EXPECT_EQ(statistics.scanned, !in_cut_shard) << listing.tensors[t].name;
      if (!in_cut_shard) {
        EXPECT_EQ(statistics.zeros, listed_statistics(whole, *whole_values, {&t, 1}).zeros);
      }
    }
    // In JSON the tensors of the cut shard keep every field but get null values.
    const std::string json = render_tensor_listing_json(listing, render);
    EXPECT_NE(json.find(R"({"name":"vision_model.embeddings.patch_embedding.weight","dtype":"F32",)"
                        R"("shape":[16,3,8,8],"elements":3072,"bytes":12288,)"
                        R"("file":"model-00001-of-00002.safetensors","offset":1936,"values":null})"),
              std::string::npos)
        << json;
  }
}

// Output of hundreds of kilobytes is written in pieces as it is rendered; the
// pieces together are the rendering as one text, each form of it.
TEST_F(ListCommandTest, LargeListingsWrittenInPiecesAreTheWholeRendering) {
  TensorListing listing = list_tensors((directory().path() / "many.safetensors").string());
  ASSERT_EQ(listing.tensors.size(), 3000u);
  // The listing is made from the full path, but the command is given the relative name, and the
  // rendering shows the path.
  listing.path = "many.safetensors";  // as the command is given it
  const struct {
    std::vector<std::string> options;
    bool json;
    ListingRenderOptions render;
  } cases[] = {
      {{}, false, {}},
      {{"--json"}, true, {}},
      {{"--pattern"}, false, {.pattern = true}},
      {{"--json", "--pattern"}, true, {.pattern = true}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"list"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("many.safetensors");
    const RunResult run = tolva(arguments);
    const std::string whole =
        c.json ? render_tensor_listing_json(listing, c.render) : render_tensor_listing_text(listing, c.render);
    // 2u << 16 is 131,072 bytes. The unfolded forms must exceed it so that the output is written
    // in more than one piece; the folded form only needs to be non-empty.
    EXPECT_GT(whole.size(), c.render.pattern ? 0u : 2u << 16);  // more than two pieces
    // Standard output must equal the in-process rendering byte for byte, so pieces written
    // separately must neither drop nor repeat text.
    expect_run(run, 0, whole);
  }
}

// Usage errors give status 2 and name the help command; --help itself succeeds, with status 0.
TEST_F(ListCommandTest, UsageErrors) {
  expect_run(tolva({"list"}), 2, "", "tolva list: PATH is required (see 'tolva list --help')\n");
  expect_run(tolva({"list", "--frobnicate", "layers.safetensors"}), 2, "",
             "tolva list: unknown option '--frobnicate' (see 'tolva list --help')\n");
  const RunResult help = tolva({"list", "--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--json", "--stats", "--pattern", "PATH"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
  }
}

// Both commands read URLs, and take --timeout with the same text, default and rule.
TEST_F(ListCommandTest, TimeoutIsTheOptionOfCheck) {
  const std::string timeout_help =
      "  --timeout SECONDS           URLs: the longest wait to connect or for a stalled transfer (default: 30)\n";
  for (const std::string command : {"check", "list"}) {
    SCOPED_TRACE(command);
    const RunResult help = tolva({command, "--help"});
    EXPECT_NE(help.out.find(timeout_help), std::string::npos) << help.out;
    const std::string wrong = "tolva " + command + ": --timeout: SECONDS must be a whole number from 1 (see 'tolva " +
                              command + " --help')\n";
    // Each of these values gets the same message and status 2: zero, a sign, a fraction, a word,
    // an empty value, and a number too large to be taken.
    for (const std::string value : {"0", "-1", "+1", "1.5", "two", "", "99999999999"}) {
      SCOPED_TRACE(value);
      expect_run(tolva({command, "--timeout", value, "layers.safetensors"}), 2, "", wrong);
    }
    // --timeout given as the last argument has no value and gets a message of its own.
    expect_run(tolva({command, "layers.safetensors", "--timeout"}), 2, "",
               "tolva " + command + ": --timeout: 1 required SECONDS missing (see 'tolva " + command + " --help')\n");
  }
  // Given to a local path, it changes nothing.
  const RunResult plain = tolva({"list", "layers.safetensors"});
  EXPECT_EQ(plain.status, 0);
  // The --timeout=1 form is accepted too, and on a local file the output is identical to a run
  // without the option.
  expect_run(tolva({"list", "--timeout=1", "layers.safetensors"}), 0, plain.out);
}

}  // namespace
}  // namespace tolva::cli::testing
