// The committed example checkpoint must be what the generator makes today
// with the command recorded in its README.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tolva
