// The shape of the pass graph: pyramid levels, pass counts, dispatch sizes,
// skip labels and the barrier rule.
#include <gtest/gtest.h>

#include "engine/pass_graph.h"
#include "engine/workgroup.h"

namespace quorvane::motion {
namespace {

using Extents = std::vector<std::pair<uint32_t, uint32_t>>;

// Flattens the levels into pairs so EXPECT_EQ can compare and print them.
Extents extentsOf(const FlowPyramid& p) {
    Extents out;
    for (const VkExtent2D& e : p.levels)
        out.push_back({e.width, e.height});
    return out;
}

TEST(PassGraphTest, PyramidLevels) {
    struct Row {
        uint32_t width, height;
        float scale;
        bool performance;
        Extents levels;
        uint32_t brightness;
    };
    // Each level halves the one above with odd sizes rounded up, so 135 becomes 68 and 45 becomes
    // 23. Performance mode begins a level lower, at 480x270, and both large rows end at nine
    // levels.
    const Row rows[] = {
        {1920, 1080, 1.0f, false, {{960, 540}, {480, 270}, {240, 135}, {120, 68}, {60, 34}}, 4},
        {1920, 1080, 1.0f, true, {{480, 270}, {240, 135}, {120, 68}, {60, 34}}, 3},
        {1280, 720, 1.0f, false, {{640, 360}, {320, 180}, {160, 90}, {80, 45}, {40, 23}}, 4},
        {64, 64, 0.25f, true, {{32, 32}}, 0},
        {126, 200, 1.0f, false, {{63, 100}}, 0},           // 63 wide already: one level
        {200, 62, 1.0f, false, {{100, 32}, {50, 16}}, 1},  // raised to 32 tall
        {32768,
         16384,
         1.0f,
         false,
         {{16384, 8192},
          {8192, 4096},
          {4096, 2048},
          {2048, 1024},
          {1024, 512},
          {512, 256},
          {256, 128},
          {128, 64},
          {64, 32}},
         4},
        {65536,
         65536,
         1.0f,
         false,
         {{32768, 32768},
          {16384, 16384},
          {8192, 8192},
          {4096, 4096},
          {2048, 2048},
          {1024, 1024},
          {512, 512},
          {256, 256},
          {128, 128}},
         4},
    };
    // Width and height are streamed with each failure so the failing row can be told apart.
    for (const Row& row : rows) {
        const FlowPyramid p = flowPyramid(row.width, row.height, row.scale, row.performance);
        EXPECT_EQ(extentsOf(p), row.levels) << row.width << "x" << row.height;
        EXPECT_EQ(p.brightnessLevel, row.brightness) << row.width << "x" << row.height;
    }
}

TEST(PassGraphTest, LevelRules) {
    // Levels 0 and 1 propagate twice, level 2 once and level 3 not at all.
    EXPECT_EQ(propagationIterations(0), 2u);
    EXPECT_EQ(propagationIterations(1), 2u);
    EXPECT_EQ(propagationIterations(2), 1u);
    EXPECT_EQ(propagationIterations(3), 0u);
    // Level j is downsampled from the even level below it: levels 1 and 2 from 0, levels 3 and 4
    // from 2.
    const uint32_t sources[] = {0, 0, 2, 2, 4, 4, 6, 6};
    for (uint32_t j = 1; j <= 8; ++j)
        EXPECT_EQ(downsampleSource(j), sources[j - 1]) << j;
    // Each side is divided by four and rounded up: 61/4 = 15.25 gives 16, and 35/4 = 8.75 gives 9.
    const VkExtent2D q = quarterExtent({61, 35});
    EXPECT_EQ(q.width, 16u);
    EXPECT_EQ(q.height, 9u);
}

TEST(PassGraphTest, PassCounts) {
    struct Row {
        uint32_t width, height;
        bool refine;
        uint32_t flowPasses;
    };
    const Row rows[] = {
        // luma, still, 4 down, 5 searches, 5 propagations, smooth, refine
        {1280, 720, true, 18},
        {1280, 720, false, 17},
        {1920, 1080, true, 18},
        {64, 64, true, 2 + 0 + 1 + 2 + 1 + 1},
    };
    for (const Row& row : rows) {
        const FlowPyramid p = flowPyramid(row.width, row.height, 1.0f, false);
        // The count depends only on the number of levels and on refine, so the 64x64 row's single
        // level gives 2 + 0 + 1 + 2 + 1 + 1 = 7.
        EXPECT_EQ(flowPassCount(static_cast<uint32_t>(p.levels.size()), row.refine), row.flowPasses)
            << row.width << "x" << row.height;
    }
    // A four-level profile with refine and one generated frame holds "start"
    // plus 17 pass labels.
    EXPECT_EQ(flowPassCount(4, true) + 1, 17u);
}

// Group counts are the extent divided by 8 and rounded up: 9 gives 2 and 321 gives 41. The last
// row, 2^32−1 giving 2^29, requires rounding that does not wrap in 32 bits.
TEST(PassGraphTest, GroupCounts) {
    const std::pair<uint32_t, uint32_t> rows[] = {
        {0, 0}, {1, 1}, {8, 1}, {9, 2}, {320, 40}, {321, 41}, {0xFFFFFFFFu, 0x20000000u},
    };
    for (auto [extent, groups] : rows)
        EXPECT_EQ(groupCount(extent), groups) << extent;
}

TEST(PassGraphTest, SkipLabels) {
    // The label appends groupsX × 8 followed by "x", so 3 groups read "24x"; profileLabel adds
    // groupsY × 8, so 2 gives "16".
    EXPECT_EQ(skipLabel("flow.prop", 3), "flow.prop 24x");
    EXPECT_EQ(profileLabel("flow.prop", 3, 2), "flow.prop 24x16");
    struct Row {
        std::optional<std::string> skip;
        std::string name;
        uint32_t groupsX;
        bool skipped;
    };
    // A skip text matches any label that contains it. The empty string matches every label,
    // nullopt matches none, and "flow.prop 24x16" cannot occur inside "flow.prop 24x".
    const Row rows[] = {
        {"flow.prop", "flow.prop", 3, true},
        {"flow.prop", "flow.propagate", 3, true},  // a substring of the label
        {"flow.down 24x", "flow.down", 3, true},
        {"flow.down 24x", "flow.down", 5, false},
        {"flow.prop 24x16", "flow.prop", 3, false},
        {"", "flow.interp", 80, true},
        {std::nullopt, "flow.interp", 80, false},
        {"interp", "flow.interp", 80, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(skipsPass(row.skip, skipLabel(row.name, row.groupsX)), row.skipped)
            << row.skip.value_or("(absent)") << " vs " << row.name;
}

// The handle is made from an integer and is only compared, never passed to Vulkan.
VkImageView view(uintptr_t n) {
    return reinterpret_cast<VkImageView>(n);
}

// Bindings keep the given order, each pairing a kind with a view number; number 0 gives a null
// view.
Pass pass(std::vector<std::pair<BindingKind, uintptr_t>> bindings) {
    Pass p;
    for (auto [kind, v] : bindings) {
        PassBinding b;
        b.kind = kind;
        b.view = view(v);
        p.bindings.push_back(b);
    }
    return p;
}

TEST(PassGraphTest, BarrierRule) {
    constexpr auto U = BindingKind::UniformBuffer;
    constexpr auto S = BindingKind::Sampler;
    constexpr auto R = BindingKind::SampledImage;
    constexpr auto W = BindingKind::StorageImage;
    // Views: 1 input, 2 luma level 0, 3 still, 4 luma level 1, 5 luma level 2, 6 other input.
    const Pass luma = pass({{U, 0}, {S, 0}, {R, 1}, {W, 2}});
    const Pass still = pass({{U, 0}, {S, 0}, {R, 6}, {R, 1}, {R, 0}, {W, 3}});
    const Pass down1 = pass({{S, 0}, {R, 2}, {W, 4}});
    const Pass down2 = pass({{S, 0}, {R, 2}, {W, 5}});
    const Pass down3 = pass({{S, 0}, {R, 5}, {W, 7}});
    const Pass rewriteInput = pass({{W, 1}});

    // The tracker collects views read and written by passes added since the last clear.
    // needsBarrier is true when a new pass reads a written view, writes a read view or writes a
    // written one.
    HazardTracker t;
    EXPECT_FALSE(t.needsBarrier(luma));
    t.add(luma);
    EXPECT_FALSE(t.needsBarrier(still));  // independent of the luma pass
    t.add(still);
    EXPECT_TRUE(t.needsBarrier(down1));  // reads what luma wrote
    // Clearing stands for the barrier having been recorded, so only passes after it count.
    t.clear();
    t.add(down1);
    EXPECT_FALSE(t.needsBarrier(down2));  // both read level 0
    t.add(down2);
    EXPECT_TRUE(t.needsBarrier(down3));                    // reads level 2, written by down2
    EXPECT_TRUE(t.needsBarrier(pass({{W, 4}})));           // written twice
    EXPECT_TRUE(t.needsBarrier(pass({{W, 2}})));           // write after read
    EXPECT_FALSE(t.needsBarrier(pass({{R, 0}, {W, 0}})));  // null views never count
    t.clear();
    t.add(luma);
    // rewriteInput writes view 1, which luma reads: a write after a read.
    EXPECT_TRUE(t.needsBarrier(rewriteInput));
}

}  // namespace
}  // namespace quorvane::motion
