/*
 * Tests the planning of safetensors weight files. split_tensors cuts an ordered tensor list into
 * contiguous runs of roughly equal byte length. shard_file_name numbers the shards.
 * plan_weight_files turns tensors, their byte lengths and ShardOptions into a list of files and an
 * optional JSON index. The same options can also plant faults for a checker to find: a dropped
 * shard, misplaced, duplicated or unlisted tensors, a wrong total size, an extra single file and
 * stray files. The last test checks the exact error text for options that cannot be built.
 */
#include "tolva/tools/shard_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolva {
namespace {

// Makes `count` tensors named t0, t1, … with dtype U8 and an empty shape, so only their names tell
// them apart and a reordered or lost tensor breaks equality.
std::vector<PlannedTensor> numbered(std::size_t count) {
  std::vector<PlannedTensor> tensors;
  for (std::size_t i = 0; i < count; ++i) tensors.push_back({"t" + std::to_string(i), "U8", {}});
  return tensors;
}

// Reduces each run to its length, so a case can state its expected partition as counts such as {2,
// 2}.
std::vector<std::size_t> run_sizes(const std::vector<std::vector<PlannedTensor>>& runs) {
  std::vector<std::size_t> sizes;
  for (const auto& run : runs) sizes.push_back(run.size());
  return sizes;
}

TEST(ShardFileName, FiveDigitNumbers) {
  EXPECT_EQ(shard_file_name(1, 2), "model-00001-of-00002.safetensors");
  EXPECT_EQ(shard_file_name(12, 345), "model-00012-of-00345.safetensors");
}

TEST(SplitTensors, AboutEqualBytesNeverAnEmptyShardAndDataOrderKept) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> lengths;
    std::uint32_t count;
    std::vector<std::size_t> sizes;
  };
  // Worked cases: {100, 1, 1, 1} into 2 puts the large tensor alone and the other three together.
  // {0, 0, 0, 0} into 3 has no bytes to balance, yet every shard gets at least one tensor, and the
  // spare one goes to the last.
  const std::vector<Case> cases = {
      {"even", {10, 10, 10, 10}, 2, {2, 2}},
      {"one shard", {1, 2, 3}, 1, {3}},
      {"as many shards as tensors", {5, 0, 7}, 3, {1, 1, 1}},
      {"a large first tensor", {100, 1, 1, 1}, 2, {1, 3}},
      {"a large last tensor", {1, 1, 1, 100}, 2, {3, 1}},
      {"a large tensor spans shares", {1, 100, 1, 1, 1}, 4, {2, 1, 1, 1}},
      {"empty tensors only", {0, 0, 0, 0}, 3, {1, 1, 2}},
      {"uneven", {4, 4, 4, 4, 4, 4, 4, 4, 4}, 3, {3, 3, 3}},
  };
  // Besides the run sizes, each case joins the runs back together and compares the result with the
  // input, proving that no tensor is lost, repeated or reordered.
  for (const Case& c : cases) {
    const auto tensors = numbered(c.lengths.size());
    const auto runs = split_tensors(tensors, c.lengths, c.count);
    ASSERT_TRUE(runs.has_value()) << c.what << ": " << runs.error();
    EXPECT_EQ(run_sizes(*runs), c.sizes) << c.what;
    std::vector<PlannedTensor> joined;
    for (const auto& run : *runs) joined.insert(joined.end(), run.begin(), run.end());
    EXPECT_EQ(joined, tensors) << c.what;
  }
  const auto tensors = numbered(2);
  const std::vector<std::uint64_t> lengths = {1, 1};
  // Asking for more shards than tensors, or for zero shards, fails with a message that names both
  // counts.
  EXPECT_EQ(split_tensors(tensors, lengths, 3).error(), "cannot split 2 tensors into 3 shards");
  EXPECT_EQ(split_tensors(tensors, lengths, 0).error(), "cannot split 2 tensors into 0 shards");
}

// Four F32 tensors of two elements, so 8 bytes each, given out of name order. One name contains a
// quote, so the index output must escape it.
class PlanWeightFiles : public testing::Test {
 protected:
  const std::vector<PlannedTensor> tensors = {
      {"b", "F32", {2}}, {"a", "F32", {2}}, {"d\"q", "F32", {2}}, {"c", "F32", {2}}};
  const std::vector<std::uint64_t> lengths = {8, 8, 8, 8};
};

// With default options the plan is one file, model.safetensors, holding every tensor in input
// order, with no index.
TEST_F(PlanWeightFiles, OneFileWithoutShards) {
  const auto weights = plan_weight_files(tensors, lengths, {});
  ASSERT_TRUE(weights.has_value()) << weights.error();
  ASSERT_EQ(weights->files.size(), 1u);
  EXPECT_EQ(weights->files[0].name, "model.safetensors");
  EXPECT_EQ(weights->files[0].tensors, tensors);
  EXPECT_TRUE(weights->files[0].written);
  EXPECT_FALSE(weights->index.has_value());
}

// The shard files keep the input order (b, a | d"q, c), but the weight map lists names sorted.
// total_size is 4 × 8 = 32.
TEST_F(PlanWeightFiles, ShardsAndTheirIndexInNameOrder) {
  const auto weights = plan_weight_files(tensors, lengths, {.count = 2});
  ASSERT_TRUE(weights.has_value()) << weights.error();
  ASSERT_EQ(weights->files.size(), 2u);
  EXPECT_EQ(weights->files[0].name, "model-00001-of-00002.safetensors");
  EXPECT_EQ(weights->files[0].tensors, std::vector<PlannedTensor>(tensors.begin(), tensors.begin() + 2));
  EXPECT_EQ(weights->files[1].name, "model-00002-of-00002.safetensors");
  EXPECT_EQ(weights->files[1].tensors, std::vector<PlannedTensor>(tensors.begin() + 2, tensors.end()));
  EXPECT_EQ(weights->index, R"({
  "metadata": {
    "total_size": 32
  },
  "weight_map": {
    "a": "model-00001-of-00002.safetensors",
    "b": "model-00001-of-00002.safetensors",
    "c": "model-00002-of-00002.safetensors",
    "d\"q": "model-00002-of-00002.safetensors"
  }
}
)");
}

// The drop list numbers shards from 1, as the refusal messages below also show, so {2} drops the
// second shard.
TEST_F(PlanWeightFiles, FaultsForACheckerToFind) {
  const ShardOptions faults{.count = 2,
                            .single_file_too = true,
                            .drop = {2},
                            .misplace = {"a"},
                            .duplicate = {"c"},
                            .unlist = {"b"},
                            .total_size = 5,
                            .stray_files = {"extra.safetensors"}};
  const auto weights = plan_weight_files(tensors, lengths, faults);
  ASSERT_TRUE(weights.has_value()) << weights.error();
  // Four entries: the two shards, then the whole-set single file that single_file_too adds, then
  // the stray file.
  ASSERT_EQ(weights->files.size(), 4u);
  EXPECT_TRUE(weights->files[0].written);
  // The duplicate follows the first shard's own tensors, wrapping round.
  EXPECT_EQ(weights->files[0].tensors,
            (std::vector<PlannedTensor>{tensors[0], tensors[1], tensors[3]}));
  // The dropped shard stays in the plan but is not written, so the index can still point at it.
  EXPECT_FALSE(weights->files[1].written);
  EXPECT_EQ(weights->files[2].name, "model.safetensors");
  EXPECT_EQ(weights->files[2].tensors, tensors);
  EXPECT_EQ(weights->files[3].name, "extra.safetensors");
  EXPECT_TRUE(weights->files[3].tensors.empty());
  // b is missing because it is unlisted. a points to shard 2 although its bytes sit in shard 1,
  // because misplacing only changes the index. total_size is the given 5 instead of the real 32.
  EXPECT_EQ(weights->index, R"({
  "metadata": {
    "total_size": 5
  },
  "weight_map": {
    "a": "model-00002-of-00002.safetensors",
    "c": "model-00002-of-00002.safetensors",
    "d\"q": "model-00002-of-00002.safetensors"
  }
}
)");
}

// Faults that only apply to a sharded set are refused without a shard count. Moving a tensor needs
// a second shard. Unknown names and shard numbers outside 1..count are refused. Stray names are
// refused if they contain a path separator or clash with the single file's name.
TEST_F(PlanWeightFiles, RefusesFaultsThatCannotBeBuilt) {
  struct Case {
    ShardOptions options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{.misplace = {"a"}}, "the faults of a sharded set need shards"},
      {{.single_file_too = true}, "the faults of a sharded set need shards"},
      {{.total_size = 1}, "the faults of a sharded set need shards"},
      {{.count = 5}, "cannot split 4 tensors into 5 shards"},
      {{.count = 1, .misplace = {"a"}}, "moving a tensor to another shard needs two shards"},
      {{.count = 1, .duplicate = {"a"}}, "moving a tensor to another shard needs two shards"},
      {{.count = 2, .misplace = {"x"}}, R"(no tensor "x" to misplace)"},
      {{.count = 2, .duplicate = {"x"}}, R"(no tensor "x" to duplicate)"},
      {{.count = 2, .unlist = {"x"}}, R"(no tensor "x" to leave out of the index)"},
      {{.count = 2, .drop = {3}}, "no shard 3 of 2 to drop"},
      {{.count = 2, .drop = {0}}, "no shard 0 of 2 to drop"},
      {{.stray_files = {"a/b.safetensors"}}, R"(invalid stray file name "a/b.safetensors")"},
      {{.stray_files = {"model.safetensors"}}, R"(invalid stray file name "model.safetensors")"},
  };
  // Each case must fail, and its error text must match exactly.
  for (const Case& c : cases) {
    const auto weights = plan_weight_files(tensors, lengths, c.options);
    ASSERT_FALSE(weights.has_value()) << c.error;
    EXPECT_EQ(weights.error(), c.error);
  }
}

}  // namespace
}  // namespace tolva
