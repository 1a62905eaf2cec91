// The committed example checkpoint must be what the generator makes today
// with the command recorded in its README.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "published_config.hpp"
#include "run_command.hpp"

#include "temp_dir.hpp"
#include "tolva/tools/checkpoint_writer.hpp"

namespace tolva {
namespace {

using test::read_file;
using test::TempDir;

TEST(Example, SiglipTinyMatchesTheGenerator) {
  const std::filesystem::path example = std::filesystem::path(TOLVA_EXAMPLES_DIR) / "siglip-tiny";
  TempDir dir;
  const CheckpointOptions options{.dtype = "F32",
                                  .text_tower = true,
                                  .text = {.vocab_size = 64},
                                  .fill = DataFill::zeros};
  ASSERT_TRUE(write_model_directory(dir.path(), Geometry::tiny(), options).has_value());
  for (const char* name : {"config.json", "model.safetensors"}) {
    const std::string committed = read_file(example / name);
    EXPECT_FALSE(committed.empty()) << name;
    EXPECT_TRUE(committed == read_file(dir / name)) << name;
  }
  EXPECT_LT(read_file(example / "model.safetensors").size(), 100000u);
}

// Every committed example is what examples/regenerate writes today, and
// the script writes nothing that is not committed.
TEST(Example, RegenerateWritesTheCommittedExamples) {
  const std::filesystem::path examples(TOLVA_EXAMPLES_DIR);
  TempDir dir;
  const auto result = test::run_command(
      (examples / "regenerate").string(),
      {"--make-checkpoint", TOLVA_MAKE_CHECKPOINT_PATH, dir.path().string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out + result.err, "");
  std::set<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    const auto relative = std::filesystem::relative(entry.path(), dir.path());
    written.insert(relative.string());
    const std::string committed = read_file(examples / relative);
    EXPECT_FALSE(committed.empty()) << relative;
    EXPECT_TRUE(committed == read_file(entry.path())) << relative;
    EXPECT_LT(committed.size(), 100000u) << relative;
  }
  std::set<std::string> directories;
  for (const auto& name : written) directories.insert(name.substr(0, name.find('/')));
  // Directories of example programs hold no checkpoints.
  const std::set<std::string> programs = {"dask"};
  std::set<std::string> committed_directories;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && !programs.contains(name)) committed_directories.insert(name);
  }
  EXPECT_EQ(directories, committed_directories);
  // Six transformers examples and the directory of the other layouts.
  EXPECT_EQ(directories.size(), 7u);
  // Every committed file of an example directory but its README is one the
  // script writes.
  std::set<std::string> committed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(examples)) {
    const auto relative = std::filesystem::relative(entry.path(), examples).string();
    if (entry.is_regular_file() && relative.find('/') != std::string::npos &&
        !programs.contains(relative.substr(0, relative.find('/'))) && entry.path().filename() != "README.md") {
      committed.insert(relative);
    }
  }
  EXPECT_EQ(committed, written);
}

// The other layouts sit one level down, out of the examples/*/config.json
// that the demo hands to tolva check.
TEST(Example, OtherLayoutsAreOneLevelDown) {
  const std::filesystem::path layouts = std::filesystem::path(TOLVA_EXAMPLES_DIR) / "layouts";
  EXPECT_FALSE(std::filesystem::exists(layouts / "config.json"));
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(layouts)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{
                       "clip-tiny", "open-clip-clip-tiny", "open-clip-pickle-only-tiny",
                       "open-clip-siglip-tiny", "open-clip-siglip2-naflex-tiny",
                       "pickle-only-tiny", "timm-clip-tiny", "timm-naflex-tiny",
                       "timm-siglip-gap-classifier-tiny", "timm-siglip-tiny",
                       "transformers-and-open-clip-tiny"}));
}

TEST(Example, ThePublishedBaseConfigurationLeavesTheGeometryOut) {
  const std::filesystem::path examples(TOLVA_EXAMPLES_DIR);
  TempDir dir;
  const auto result = test::run_command(
      (examples / "regenerate").string(),
      {"--make-checkpoint", TOLVA_MAKE_CHECKPOINT_PATH, "--published", (dir / "base").string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(read_file(dir / "base/config.json"), test::published_base_config);
  // Base vision (92884224) and text (110271744) towers and the two logit
  // scalars in F16, behind the header.
  const auto size = std::filesystem::file_size(dir / "base/model.safetensors");
  EXPECT_GT(size, (92884224u + 110271744u + 2u) * 2u);
  EXPECT_LT(size, (92884224u + 110271744u + 2u) * 2u + 100000u);
}

}  // namespace
}  // namespace tolva
