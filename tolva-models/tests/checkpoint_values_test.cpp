// check_checkpoint with its value scan: one call gives the findings and the
// statistics that `tolva check --values` shows, stops when cancelled, and
// survives a weight file that shrinks while it is read.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "temporary_directory.hpp"
#include "tolva/models/checkpoint_check.hpp"
#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/config_layout.hpp"

namespace tolva {
namespace {

using testing::TemporaryDirectory;

// "severity code: message | tensor | file" of the findings above notes.
std::vector<std::string> errors_and_warnings(const CheckReport& report) {
  // Notes are dropped. A missing tensor or file prints as "-".
  std::vector<std::string> lines;
  for (const Finding& f : report.findings) {
    if (f.severity == Severity::note) continue;
    lines.push_back(std::string(severity_name(f.severity)) + " " + std::string(f.code_name()) + ": " + f.message +
                    " | " + f.tensor.value_or("-") + " | " + f.file.value_or("-"));
  }
  return lines;
}

// The tiny vision tower in F32 with random finite values, but for a NaN
// bias, a zero probe and a zero bias; `shards` 0 for one file.
void write_planted(const std::filesystem::path& directory, unsigned shards = 0) {
  // Random F32 data is filled in first, then the named tensors are overridden through
  // options.values.
  CheckpointOptions options;
  options.dtype = "F32";
  options.layout = ConfigLayout::siglip_vision_model;
  options.fill = DataFill::random;
  options.shards.count = shards;
  // The 4-byte pattern is repeated across the whole tensor, so every one of its 16 values gets it.
  options.values = {
      {"vision_model.post_layernorm.bias", repeated_bytes(std::string("\x00\x00\xc0\x7f", 4))},
      {"vision_model.head.probe", repeated_bytes("")},
      {"vision_model.head.mlp.fc2.bias", repeated_bytes("")},
  };
  // Fails the enclosing test through ASSERT_TRUE; callers keep running after a failed write,
  // because a fatal failure in a helper only returns from the helper.
  auto written = write_model_directory(directory, Geometry::tiny(), options);
  ASSERT_TRUE(written) << written.error();
}

TEST(CheckpointValues, OneCallGivesTheValueFindingsAndStatistics) {
  TemporaryDirectory directory;
  write_planted(directory.path());
  // A single call returns the header findings, the value findings and the per-tensor statistics
  // together.
  const CheckReport report = check_checkpoint(directory.str(), CheckOptions{.values = true});
  EXPECT_FALSE(report.cancelled);
  // Only the NaN error and the probe warning pass the filter; the zero bias stays in findings as a
  // note.
  EXPECT_EQ(errors_and_warnings(report),
            (std::vector<std::string>{
                "error nan: vision_model.post_layernorm.bias holds 16 NaN values of 16 | "
                "vision_model.post_layernorm.bias | model.safetensors",
                "warning all-zero: vision_model.head.probe is all zeros (16 values) | vision_model.head.probe | "
                "model.safetensors",
            }));
  // The zero vector is a note: biases often start so.
  EXPECT_EQ(report.findings.back().code, FindingCode::all_zero);
  EXPECT_EQ(report.findings.back().severity, Severity::note);
  ASSERT_TRUE(report.values.has_value());
  // One scanned entry per tensor of the single file, and none skipped.
  EXPECT_EQ(report.values->tensors.size(), report.files.at(0).tensors);
  EXPECT_EQ(report.values->skipped_tensors, 0u);
  // Dereferenced without an end() check, so a missing probe would be undefined rather than a
  // failed expectation.
  const ScannedTensor& probe = *std::find_if(report.values->tensors.begin(), report.values->tensors.end(),
                                             [](const ScannedTensor& t) { return t.name == "vision_model.head.probe"; });
  EXPECT_EQ(probe.file, "model.safetensors");
  EXPECT_EQ(probe.rank, 3u);
  EXPECT_EQ(probe.statistics.zeros, 16u);
  EXPECT_EQ(probe.statistics.max, 0.0);
  // The mappings went with the scan unless they were asked for.
  EXPECT_TRUE(report.weight_files.empty());
  EXPECT_EQ(check_checkpoint(directory.str(), CheckOptions{.keep_weight_files = true, .values = true})
                .weight_files.size(),
            1u);
}

// A tensor with one value of each kind gets each finding, in the singular,
// one after another under the same name.
TEST(CheckpointValues, OneOfEachKindInOneTensor) {
  TemporaryDirectory directory;
  std::string values;
  // Appends the uint32's four bytes in memory order as one F32 value.
  const auto add = [&](std::uint32_t bits) { values.append(reinterpret_cast<const char*>(&bits), 4); };
  add(0x7fc00000);  // NaN
  add(0x7f800000);  // +inf
  add(0x7377cf6d);  // about 1.96e31
  // The other 13 values are 1.0, which brings the tensor to 16 values with exactly one of each
  // special kind.
  for (int i = 3; i < 16; ++i) add(0x3f800000);  // 1.0
  CheckpointOptions options;
  options.dtype = "F32";
  options.layout = ConfigLayout::siglip_vision_model;
  options.fill = DataFill::random;
  options.values = {{"vision_model.post_layernorm.bias", repeated_bytes(values)}};
  ASSERT_TRUE(write_model_directory(directory.path(), Geometry::tiny(), options));
  const CheckReport report = check_checkpoint(directory.str(), CheckOptions{.values = true});
  // The three findings come in the order NaN, infinite, huge, with singular wording for a count of
  // one. The huge-values count covers only finite values.
  EXPECT_EQ(errors_and_warnings(report),
            (std::vector<std::string>{
                "error nan: vision_model.post_layernorm.bias holds 1 NaN value of 16 | "
                "vision_model.post_layernorm.bias | model.safetensors",
                "error inf: vision_model.post_layernorm.bias holds 1 infinite value of 16 (1 +inf, 0 -inf) | "
                "vision_model.post_layernorm.bias | model.safetensors",
                "warning huge-values: vision_model.post_layernorm.bias holds 1 finite value of 16 with a magnitude "
                "above 1e30 | vision_model.post_layernorm.bias | model.safetensors",
            }));
}

TEST(CheckpointValues, WithoutValuesNothingIsRead) {
  TemporaryDirectory directory;
  write_planted(directory.path());
  // With default options the planted NaN and zeros go unreported, since no value is read.
  const CheckReport report = check_checkpoint(directory.str());
  EXPECT_FALSE(report.values.has_value());
  EXPECT_TRUE(errors_and_warnings(report).empty());
}

TEST(CheckpointValues, CancelledScanLeavesNoValuesAndSaysSo) {
  TemporaryDirectory directory;
  write_planted(directory.path());
  std::atomic<bool> cancel{false};
  // The first progress report sets the flag. A single thread makes the scan stop after that
  // report, and a cancelled scan leaves no partial values.
  const CheckReport report = check_checkpoint(
      directory.str(), CheckOptions{.values = true,
                                    .progress = [&](std::uint64_t, std::uint64_t) { cancel = true; },
                                    .cancel = &cancel,
                                    .threads = 1});
  EXPECT_TRUE(report.cancelled);
  EXPECT_FALSE(report.values.has_value());
  EXPECT_TRUE(errors_and_warnings(report).empty());
}

// When a weight file is cut under the check: at the first progress report
// (after the first tensor), to one page, so that every later read of its
// data faults; or at the last, once every value is read, to nothing, so that
// its names, read from its header after the scan, fault.
enum class Cut { during_scan, after_scan };
constexpr Cut kCuts[] = {Cut::during_scan, Cut::after_scan};

// The progress callback shrinks the file once; the done flag blocks any later resize. during_scan
// cuts at the first report, and after_scan waits for read == total.
CheckOptions truncating(const std::filesystem::path& file, Cut cut) {
  return CheckOptions{.values = true,
                      .progress =
                          [file, cut, done = false](std::uint64_t read, std::uint64_t total) mutable {
                            if (done || (cut == Cut::after_scan && read != total)) return;
                            // Cutting to 4096 bytes keeps one page, so reads of later data fall
                            // past the end. Cutting to 0 also removes the header, which is read
                            // again for names.
                            std::filesystem::resize_file(file, cut == Cut::during_scan ? 4096 : 0);
                            done = true;
                          },
                      .threads = 1};
}

TEST(CheckpointValues, FileThatShrinksWhileReadIsAnIoErrorNotACrash) {
  for (const Cut cut : kCuts) {
    SCOPED_TRACE(cut == Cut::during_scan ? "during the scan" : "after the scan");
    TemporaryDirectory directory;
    write_planted(directory.path());
    const CheckReport report =
        check_checkpoint(directory.str(), truncating(directory.path() / "model.safetensors", cut));
    EXPECT_FALSE(report.cancelled);
    EXPECT_EQ(errors_and_warnings(report),
              (std::vector<std::string>{"error io: model.safetensors changed while being read; its values cannot be "
                                        "checked | - | model.safetensors"}));
    EXPECT_FALSE(report.ok());
    // Unlike a cancel, values is still present, but the tensors of the cut file are dropped, so
    // both the list and the byte count are empty.
    ASSERT_TRUE(report.values.has_value());
    EXPECT_TRUE(report.values->tensors.empty());
    EXPECT_EQ(report.values->scanned_bytes, 0u);
    // The handler went with the scan.
    struct sigaction now {};
    ::sigaction(SIGBUS, nullptr, &now);
    // Once check_checkpoint returns, SIGBUS must be back at SIG_DFL.
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

TEST(CheckpointValues, OtherShardsAreStillScannedAfterOneShrinks) {
  // The NaN bias and the zero probe are in the second shard.
  const std::vector<std::string> second_shard_findings = {
      "error nan: vision_model.post_layernorm.bias holds 16 NaN values of 16 | vision_model.post_layernorm.bias | "
      "model-00002-of-00002.safetensors",
      "warning all-zero: vision_model.head.probe is all zeros (16 values) | vision_model.head.probe | "
      "model-00002-of-00002.safetensors",
  };
  for (const Cut cut : kCuts) {
    for (const std::size_t shard : {0, 1}) {
      SCOPED_TRACE((cut == Cut::during_scan ? "during the scan, shard " : "after the scan, shard ") +
                   std::to_string(shard + 1));
      TemporaryDirectory directory;
      write_planted(directory.path(), 2);
      // The names are built from one digit, which works for these two shards only.
      const std::string cut_file = "model-0000" + std::to_string(shard + 1) + "-of-00002.safetensors";
      const std::string whole_file = "model-0000" + std::to_string(2 - shard) + "-of-00002.safetensors";
      const CheckReport report = check_checkpoint(directory.str(), truncating(directory.path() / cut_file, cut));
      std::vector<std::string> expected = {"error io: " + cut_file +
                                           " changed while being read; its values cannot be checked | - | " + cut_file};
      // The second shard's findings stay only when the first shard is the one cut. Cutting the
      // second shard removes them along with its values.
      if (shard == 0) expected.insert(expected.end(), second_shard_findings.begin(), second_shard_findings.end());
      EXPECT_EQ(errors_and_warnings(report), expected);
      ASSERT_TRUE(report.values.has_value());
      // 1 - shard is the index of the file left whole, and only its tensors are scanned.
      EXPECT_EQ(report.values->tensors.size(), report.files.at(1 - shard).tensors);
      for (const ScannedTensor& tensor : report.values->tensors) EXPECT_EQ(tensor.file, whole_file);
    }
  }
}

// Every scanned tensor keeps its file and its rank, a rank of dozens of
// dimensions too, in one file as in the last of several.
TEST(CheckpointValues, EachTensorKeepsItsFileAndRank) {
  for (const unsigned shards : {0u, 3u}) {
    SCOPED_TRACE(std::to_string(shards) + " shards");
    TemporaryDirectory directory;
    CheckpointOptions options;
    options.dtype = "F32";
    options.layout = ConfigLayout::siglip_vision_model;
    options.fill = DataFill::random;
    options.shards.count = shards;
    // Forty 1s and then a 2 give rank 41 but only 2 values.
    std::vector<std::uint64_t> deep(40, 1);
    deep.push_back(2);
    // Tensors that are not part of the architecture get unexpected-tensor warnings and are written
    // into the last file.
    options.extra = {{"extra.deep", "F32", deep}, {"extra.flat", "F32", {3}}};
    options.values = {{"extra.deep", repeated_bytes("")}};
    auto written = write_model_directory(directory.path(), Geometry::tiny(), options);
    ASSERT_TRUE(written) << written.error();
    const CheckReport report = check_checkpoint(directory.str(), CheckOptions{.values = true});
    const std::string last_file = shards == 0 ? "model.safetensors" : "model-00003-of-00003.safetensors";
    // The expected text uses ", " between sizes, as in the finding messages.
    std::string deep_shape = "[";
    for (int i = 0; i < 40; ++i) deep_shape += "1, ";
    deep_shape += "2]";
    EXPECT_EQ(errors_and_warnings(report),
              (std::vector<std::string>{
                  "warning unexpected-tensor: extra.deep " + deep_shape +
                      " is not a tensor of this architecture | extra.deep | " + last_file,
                  "warning unexpected-tensor: extra.flat [3] is not a tensor of this architecture | extra.flat | " +
                      last_file,
                  "warning all-zero: extra.deep is all zeros (2 values) | extra.deep | " + last_file}));
    ASSERT_TRUE(report.values.has_value());
    std::uint64_t listed = 0;
    for (const WeightFileSummary& file : report.files) listed += file.tensors;
    EXPECT_EQ(report.values->tensors.size(), listed);
    std::vector<std::string> files;
    for (const ScannedTensor& tensor : report.values->tensors) {
      if (files.empty() || files.back() != tensor.file) files.emplace_back(tensor.file);
      // Only the three tensors named here have fixed ranks; every other tensor is compared with
      // itself.
      const std::uint32_t rank = tensor.name == "extra.deep"                ? 41
                                 : tensor.name == "extra.flat"              ? 1
                                 : tensor.name == "vision_model.head.probe" ? 3
                                                                            : tensor.rank;
      EXPECT_EQ(tensor.rank, rank) << tensor.name;
    }
    // A new run starts each time the file changes, so one run per file means each file's tensors
    // are scanned together in file order.
    EXPECT_EQ(files.size(), std::max(shards, 1u));
    EXPECT_EQ(files.back(), last_file);
    // The extras are scanned last, extra.deep just before extra.flat.
    const ScannedTensor deep_tensor = report.values->tensors[report.values->tensors.size() - 2];
    EXPECT_EQ(deep_tensor.name, "extra.deep");
    EXPECT_EQ(deep_tensor.statistics.zeros, 2u);
  }
}

// A tensor in two shards: loaders keep one, so its values are listed once,
// from the first shard that has it, and every other tensor once too.
TEST(CheckpointValues, NameInTwoShardsIsScannedOnce) {
  TemporaryDirectory directory;
  CheckpointOptions options;
  options.dtype = "F32";
  options.layout = ConfigLayout::siglip_vision_model;
  options.shards.count = 3;
  // The writer puts a second copy of this tensor into another shard.
  options.shards.duplicate = {"vision_model.post_layernorm.weight"};
  auto written = write_model_directory(directory.path(), Geometry::tiny(), options);
  ASSERT_TRUE(written) << written.error();
  const CheckReport report = check_checkpoint(directory.str(), CheckOptions{.values = true});
  ASSERT_TRUE(report.values.has_value());
  std::vector<std::string> names;
  std::uint64_t listed = 0;
  for (const ScannedTensor& tensor : report.values->tensors) {
    names.emplace_back(tensor.name);
    if (tensor.name == "vision_model.post_layernorm.weight") {
      EXPECT_EQ(tensor.file, "model-00001-of-00003.safetensors");
    }
  }
  for (const WeightFileSummary& file : report.files) listed += file.tensors;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // listed counts the repeated tensor once per shard, and the scan keeps it once, hence listed -
  // 1.
  EXPECT_EQ(names.size(), listed - 1);
  EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "vision_model.post_layernorm.weight"));
}

// The check marks where names repeat across shards, and the scan takes a
// later copy when the first one's file could not be read. The writer puts
// the copy of the last shard's tensor into the first shard.
TEST(CheckpointValues, NameInTwoShardsIsMarkedAndKeptFromTheShardThatWasRead) {
  constexpr std::string_view kRepeated = "vision_model.post_layernorm.weight";
  const auto write = [&](const std::filesystem::path& directory) {
    CheckpointOptions options;
    options.dtype = "F32";
    options.layout = ConfigLayout::siglip_vision_model;
    options.shards.count = 3;
    options.shards.duplicate = {std::string(kRepeated)};
    auto written = write_model_directory(directory, Geometry::tiny(), options);
    ASSERT_TRUE(written) << written.error();
  };
  {
    SCOPED_TRACE("marks");
    TemporaryDirectory directory;
    write(directory.path());
    const CheckReport report = check_checkpoint(directory.str(), CheckOptions{.keep_weight_files = true});
    ASSERT_EQ(report.weight_files.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
      const CheckedWeightFile& file = report.weight_files[f];
      // shared_names runs parallel to the index entries, one flag byte per entry.
      ASSERT_EQ(file.shared_names.size(), file.index.entries().size());
      for (std::size_t e = 0; e < file.shared_names.size(); ++e) {
        const std::string_view name = file.index.name(file.index.entries()[e]);
        // Other flag bits are masked off, so only the earlier and later holder marks are compared.
        const std::uint8_t bits =
            file.shared_names[e] & (CheckedWeightFile::kHeldEarlier | CheckedWeightFile::kHeldLater);
        // The first shard holds the copy and is marked kHeldLater. The last shard holds the
        // original and is marked kHeldEarlier. A file that lacks the name never reaches the
        // non-zero cases.
        const std::uint8_t expected = name != kRepeated ? 0
                                      : f == 0          ? CheckedWeightFile::kHeldLater
                                                        : CheckedWeightFile::kHeldEarlier;
        EXPECT_EQ(bits, expected) << file.name << ": " << name;
      }
    }
  }
  for (const Cut cut : kCuts) {
    SCOPED_TRACE(cut == Cut::during_scan ? "first holder cut during the scan" : "first holder cut after the scan");
    TemporaryDirectory directory;
    write(directory.path());
    // With the first holder cut under both cuts, the repeated name has to come from the third
    // shard.
    const CheckReport report =
        check_checkpoint(directory.str(), truncating(directory.path() / "model-00001-of-00003.safetensors", cut));
    ASSERT_TRUE(report.values.has_value());
    std::vector<std::string> names;
    for (const ScannedTensor& tensor : report.values->tensors) {
      EXPECT_NE(tensor.file, "model-00001-of-00003.safetensors");
      names.emplace_back(tensor.name);
      if (tensor.name == kRepeated) {
        EXPECT_EQ(tensor.file, "model-00003-of-00003.safetensors");
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), kRepeated));
    // With the first shard dropped, the repeated tensor is counted once, in the third shard's
    // total, and appears once in the scan.
    EXPECT_EQ(names.size(), report.files.at(1).tensors + report.files.at(2).tensors);
  }
}

}  // namespace
}  // namespace tolva
