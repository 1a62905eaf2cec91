/*
 * Tests that resolve_trunk turns tabulated architecture names, plus optional size overrides, into
 * trunk geometry, and that the MLP ratio helpers and float_text agree with truncating arithmetic.
 * The first test checks fixed rows and then walks every entry of timm_architectures. The second
 * covers overrides, error messages and CLIP class tokens. The third checks that a ratio derived
 * from a width and hidden size maps back to that same hidden size.
 */
#include "tolva/tools/timm_architecture.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tolva {
namespace {

// Rows of the published architecture table: grid, tokens and MLP width, as
// the table states them.
TEST(TimmArchitecture, RowsGiveTheTabulatedGeometry) {
  // In every row the expected positions are the grid squared, e.g. 27 × 27 = 729.
  struct Row {
    std::string_view name;
    std::uint64_t g, N, D, depth, heads, H;
    TrunkPool pool;
  };
  const Row rows[] = {
      {"vit_base_patch32_siglip_256", 8, 64, 768, 12, 12, 3072, TrunkPool::map},
      {"vit_base_patch16_siglip_224", 14, 196, 768, 12, 12, 3072, TrunkPool::map},
      {"vit_large_patch16_siglip_384", 24, 576, 1024, 24, 16, 4096, TrunkPool::map},
      {"vit_so400m_patch14_siglip_378", 27, 729, 1152, 27, 16, 4304, TrunkPool::map},
      {"vit_so400m_patch14_siglip_384", 27, 729, 1152, 27, 16, 4304, TrunkPool::map},
      {"vit_giantopt_patch16_siglip_256", 16, 256, 1536, 40, 16, 6144, TrunkPool::map},
      {"vit_so400m_patch14_siglip_gap_896", 64, 4096, 1152, 27, 16, 4304, TrunkPool::avg},
      {"vit_base_patch16_siglip_gap_512", 32, 1024, 768, 12, 12, 3072, TrunkPool::avg},
      {"naflexvit_so400m_patch16_siglip", 16, 256, 1152, 27, 16, 4304, TrunkPool::map},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto trunk = resolve_trunk(row.name);
    ASSERT_TRUE(trunk.has_value()) << trunk.error();
    EXPECT_EQ(trunk->grid(), row.g);
    EXPECT_EQ(trunk->positions(), row.N);
    EXPECT_EQ(trunk->hidden_size, row.D);
    EXPECT_EQ(trunk->depth, row.depth);
    EXPECT_EQ(trunk->heads, row.heads);
    EXPECT_EQ(trunk->mlp_hidden, row.H);
    EXPECT_EQ(trunk->pool, row.pool);
    EXPECT_EQ(trunk->num_classes, 0u);
  }
  // 34 SigLIP rows, 2 NaFlex, names unique, every size derivable.
  std::set<std::string_view> names;
  std::size_t siglip = 0;
  for (const TimmArchitecture& a : timm_architectures()) {
    names.insert(a.name);
    // Counts every kind other than clip, so the NaFlex entries count toward the 36 as well.
    if (a.kind != TrunkKind::clip) ++siglip;
    const auto trunk = resolve_trunk(a.name);
    ASSERT_TRUE(trunk.has_value()) << a.name;
    // Average pooling must be chosen exactly when the name holds _gap_, and never otherwise.
    EXPECT_EQ(trunk->pool == TrunkPool::avg, a.name.find("_gap_") != std::string_view::npos)
        << a.name;
  }
  EXPECT_EQ(names.size(), timm_architectures().size());
  EXPECT_EQ(siglip, 36u);
}

TEST(TimmArchitecture, OverridesAndClipTowers) {
  const auto tiny = resolve_trunk("vit_base_patch16_siglip_224",
                                  {.img_size = 32, .patch_size = 8, .embed_dim = 16, .depth = 2,
                                   .num_heads = 4, .mlp_ratio = 2.5});
  ASSERT_TRUE(tiny.has_value()) << tiny.error();
  // 32 / 8 gives a 4 × 4 grid of 16 positions, and 16 × 2.5 truncates to 40.
  EXPECT_EQ(tiny->positions(), 16u);
  EXPECT_EQ(tiny->mlp_hidden, 40u);
  // NaFlex keeps its 16 × 16 position grid whatever the image size.
  EXPECT_EQ(resolve_trunk("naflexvit_base_patch16_siglip", {.img_size = 512})->positions(), 256u);
  const auto clip = resolve_trunk("vit_base_patch16_clip_224");
  // A 14 × 14 grid plus one class token gives 197.
  EXPECT_EQ(clip->positions(), 197u);
  EXPECT_EQ(clip->num_classes, 512u);
  // A third argument of 0 replaces the default of 512 classes.
  EXPECT_EQ(resolve_trunk("vit_base_patch16_clip_224", {}, 0)->num_classes, 0u);
  EXPECT_EQ(resolve_trunk("vit_base_patch16_siglip_224", {.global_pool = TrunkPool::token}).error(),
            "token pooling needs a class token (a CLIP tower)");
  EXPECT_EQ(resolve_trunk("vit_base_patch16_siglip_224", {.patch_size = 0}).error(),
            R"(the trunk of "vit_base_patch16_siglip_224" needs sizes above 0 (patch, image, width, heads, MLP))");
}

TEST(TimmArchitecture, MlpRatiosTruncateAsPythonDoes) {
  // 1152 × 3.7362 is about 4304.10, which truncates to 4304.
  EXPECT_EQ(mlp_hidden_size(1152, 3.7362), 4304u);
  EXPECT_EQ(mlp_hidden_size(768, 4.0), 3072u);
  EXPECT_EQ(mlp_ratio_for(1152, 4304, 3.7362), 3.7362);
  EXPECT_EQ(mlp_ratio_for(16, 64), 4.0);
  // SigLIP2 giant's text tower: 1152 wide with a 4304 MLP under a 4.0 trunk.
  EXPECT_EQ(float_text(mlp_ratio_for(1152, 4304)), "3.7362");
  EXPECT_EQ(float_text(mlp_ratio_for(16, 40)), "2.5");
  for (std::uint64_t width : {3u, 7u, 1152u, 1536u}) {
    for (std::uint64_t hidden : {1u, 10u, 4303u, 4304u, 6145u, 1000003u}) {
      // Whatever ratio is derived, multiplying it by the width and truncating must give back the
      // same hidden size.
      EXPECT_EQ(mlp_hidden_size(width, mlp_ratio_for(width, hidden)), hidden) << width << " " << hidden;
    }
  }
  EXPECT_EQ(float_text(4.0), "4.0");
  EXPECT_EQ(float_text(3.7362), "3.7362");
  EXPECT_EQ(float_text(2.5), "2.5");
  // Whole numbers keep a trailing .0, negative ones included.
  EXPECT_EQ(float_text(-10), "-10.0");
}

}  // namespace
}  // namespace tolva
