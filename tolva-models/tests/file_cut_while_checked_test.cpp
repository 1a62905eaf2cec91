// A weight file or shard index that another process cuts while a check reads
// its mapping: the check reads zeros past the cut instead of dying of SIGBUS,
// and reports that file as changed, with nothing else about it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "local_directory_source.hpp"
#include "temporary_directory.hpp"
#include "tolva/models/checkpoint_check.hpp"
#include "tolva/tools/checkpoint_writer.hpp"
#include "tolva/tools/config_layout.hpp"

namespace tolva {
namespace {

using testing::TemporaryDirectory;

// A model directory whose file `cut` is cut to nothing right after the
// source hands out its bytes (mapped: headers above 16 KiB are), so that the
// check's first read of them is past the file's end.
class CuttingSource final : public CheckpointSource {
 public:
  CuttingSource(const std::filesystem::path& directory, std::string cut)
      : inner_(directory.string()), directory_(directory), cut_(std::move(cut)) {}

  std::string_view location() const override { return inner_.location(); }
  std::expected<SourceBytes, SourceFailure> read_whole(std::string_view name, std::uint64_t cap) override {
    return cut_after(name, inner_.read_whole(name, cap));
  }
  std::expected<SourceBytes, SourceFailure> read_header(std::string_view name) override {
    return cut_after(name, inner_.read_header(name));
  }
  std::expected<FileMapping, SourceFailure> map_whole(std::string_view name) override {
    return cut_after(name, inner_.map_whole(name));
  }
  bool exists(std::string_view name) override { return inner_.exists(name); }
  std::optional<std::vector<std::string>> list_files(std::string_view suffix) override {
    return inner_.list_files(suffix);
  }

 private:
  template <class Read>
  Read cut_after(std::string_view name, Read read) {
    if (name == cut_) std::filesystem::resize_file(directory_ / cut_, 0);
    return read;
  }

  LocalDirectorySource inner_;
  std::filesystem::path directory_;
  std::string cut_;
};

// "severity code: message | file" of every finding about `file`.
std::vector<std::string> findings_about(const CheckReport& report, const std::string& file) {
  std::vector<std::string> lines;
  for (const Finding& finding : report.findings) {
    if (finding.file != file) continue;
    lines.push_back(std::string(severity_name(finding.severity)) + " " + std::string(finding.code_name()) + ": " +
                    finding.message);
  }
  return lines;
}

struct Case {
  const char* what;
  unsigned shards;
  const char* cut;
  bool values;
};

constexpr Case kCases[] = {
    {"one file, its header", 0, "model.safetensors", false},
    {"one file, mapped whole for its values", 0, "model.safetensors", true},
    // One shard: its header is the whole tower's, large enough to be mapped.
    {"a shard's header", 1, "model-00001-of-00001.safetensors", false},
    {"a shard mapped whole for its values", 2, "model-00002-of-00002.safetensors", true},
    {"the shard index", 2, "model.safetensors.index.json", false},
};

TEST(FileCutWhileChecked, IsReportedAsChangedAndNothingElseIsSaidOfIt) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory directory;
    CheckpointOptions options;
    options.dtype = "F32";
    options.layout = ConfigLayout::siglip_vision_model;
    options.shards.count = c.shards;
    // The base geometry: headers and index above 16 KiB, so mapped, not read.
    auto written = write_model_directory(directory.path(), Geometry::base(), options);
    ASSERT_TRUE(written) << written.error();
    CuttingSource source(directory.path(), c.cut);
    const CheckReport report = check_checkpoint(source, CheckOptions{.values = c.values});
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(findings_about(report, c.cut),
              (std::vector<std::string>{"error io: " + std::string(c.cut) +
                                        " changed while being read; its tensors cannot be checked"}));
    if (c.values) {
      ASSERT_TRUE(report.values.has_value());
      for (const ScannedTensor& tensor : report.values->tensors) EXPECT_NE(tensor.file, c.cut);
    }
  }
}

}  // namespace
}  // namespace tolva
