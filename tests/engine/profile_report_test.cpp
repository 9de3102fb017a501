// Lines of the profile report and the flow dump files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

#include "engine/profile_report.h"
#include "tests/support/test_env.h"

namespace quorvane::motion {
namespace {

using kestrelune::test::readFile;
using kestrelune::test::TempDir;
using kestrelune::test::writeFile;

TEST(ProfileReportTest, ProfileLine) {
    // The label is padded to a fixed field of 36 characters, and the time is printed right-aligned
    // with one decimal, so 12.34 becomes "12.3".
    EXPECT_EQ(profileLine("flow.prop 24x16", 12.34),
              "profile flow.prop 24x16" + std::string(13, ' ') + "    12.3 us");
    // Overlong labels are cut off so the line stays within 159 characters.
    EXPECT_LE(profileLine(std::string(300, 'x'), 1.0).size(), 159u);
}

TEST(ProfileReportTest, FlowLines) {
    // 0.5 / 100 of a 100-pixel-wide frame is half a pixel: it rounds to 1.
    std::vector<float> half(2 * 4 * 2);
    for (size_t i = 0; i < half.size(); i += 2)
        half[i] = 0.5f / 100.0f;
    EXPECT_EQ(flowLine("flow0", 4, 2, 100, 50, half.data()),
              "flow0                 4x2    mean (0.50, 0.00) px; most common x: 1 px (100%)");

    // Two displacements of equal count: the larger first.
    std::vector<float> tie{-2.0f / 100, 0.1f, -2.0f / 100, 0.1f, 3.0f / 100, 0, 3.0f / 100, 0};
    // Here x is −2, −2, 3, 3 px and y is 0.1 × height 10 = 1 px twice, so both means are (sum)/4 =
    // 0.5.
    EXPECT_EQ(flowLine("flow1", 2, 2, 100, 10, tie.data()),
              "flow1                 2x2    mean (0.50, 0.50) px; most common x: 3 px (50%) -2 px "
              "(50%)");

    // Six displacements: only the four most common are listed.
    std::vector<float> many;
    // Value 1 occurs three times, 2 and −6 twice each, and 3, 4 and 5 once each; among the single
    // values only 5 is listed, being the largest.
    for (int v : {1, 1, 1, 2, 2, 3, 4, 5, -6, -6}) {
        many.push_back(static_cast<float>(v) / 100.0f);
        many.push_back(0.0f);
    }
    const std::string line = flowLine("flow2", 10, 1, 100, 100, many.data());
    EXPECT_NE(line.find("most common x: 1 px (30%) 2 px (20%) -6 px (20%) 5 px (10%)"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find(" 4 px"), std::string::npos);
}

TEST(ProfileReportTest, ScalarAndColourLines) {
    const float depth[] = {0.2f, 0.6f, 0.4f, 0.2f};
    // Minimum 0.2, maximum 0.6, and average (0.2 + 0.6 + 0.4 + 0.2)/4 = 0.35.
    EXPECT_EQ(scalarLine("depth", 2, 2, depth),
              "depth                 2x2    [0.200..0.600 avg 0.350]");

    const uint8_t rgba[] = {0, 255, 51, 255, 255, 255, 51, 255};
    // Each channel gets its own bracket in component order, with 8-bit values divided by 255.
    EXPECT_EQ(colourLine("input0", 2, 1, VK_FORMAT_R8G8B8A8_UNORM, rgba),
              "input0                2x1     [0.000..1.000 avg 0.500]  [1.000..1.000 avg 1.000]  "
              "[0.200..0.200 avg 0.200]  [1.000..1.000 avg 1.000]");
    const uint8_t still[] = {0, 255};
    // A single-channel format prints just one bracket.
    EXPECT_EQ(colourLine("still", 2, 1, VK_FORMAT_R8_UNORM, still),
              "still                 2x1     [0.000..1.000 avg 0.500]");
    const uint16_t hdr[] = {0x3C00, 0x4000, 0x0000, 0x3C00, 0x3800, 0x3800, 0x3800, 0x3C00};
    EXPECT_EQ(colourLine("input1", 2, 1, VK_FORMAT_R16G16B16A16_SFLOAT, hdr),
              "input1                2x1     [0.500..1.000 avg 0.750]  [0.500..2.000 avg 1.250]  "
              "[0.000..0.500 avg 0.250]  [1.000..1.000 avg 1.000]");
}

TEST(ProfileReportTest, HalfFloats) {
    struct Row {
        uint16_t bits;
        float value;
    };
    // The rows cover both signs, the smallest and largest subnormals, the largest finite value,
    // both infinities and negative zero.
    const Row rows[] = {
        {0x3C00, 1.0f},          {0xC000, -2.0f},         {0x3800, 0.5f},
        {0x0001, 5.9604645e-8f}, {0x03FF, 6.0975552e-5f}, {0x7BFF, 65504.0f},
        {0x7C00, INFINITY},      {0xFC00, -INFINITY},     {0x8000, -0.0f},
    };
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(halfToFloat(row.bits), row.value) << row.bits;
    // An exponent of all ones with a nonzero mantissa decodes to NaN.
    EXPECT_TRUE(std::isnan(halfToFloat(0x7E00)));
}

TEST(ProfileReportTest, FlowDumpFiles) {
    TempDir dir;
    const float xy[] = {0.25f, -0.5f, 1.0f, 2.0f, 0.0f, 0.0f};
    ASSERT_TRUE(writeFlowDump(dir.path(), "flow0", 3, 1, xy));
    const std::string bytes = readFile(dir.file("flow0.bin"));
    // Two 32-bit header words, width then height, are followed by one x, y float pair per pixel: 8
    // + 8 × 3 = 32 bytes.
    ASSERT_EQ(bytes.size(), 8u + 8u * 3u);
    uint32_t header[2];
    std::memcpy(header, bytes.data(), 8);
    EXPECT_EQ(header[0], 3u);
    EXPECT_EQ(header[1], 1u);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, xy, sizeof xy), 0);

    // Rewritten files are truncated; missing directories write nothing.
    ASSERT_TRUE(writeFlowDump(dir.path(), "flow0", 1, 1, xy));
    // A 1x1 rewrite leaves 8 + 8 = 16 bytes, so the old tail is gone.
    EXPECT_EQ(readFile(dir.file("flow0.bin")).size(), 16u);
    EXPECT_FALSE(writeFlowDump(dir.file("missing"), "flow0", 1, 1, xy));

    // A symbolic link in place of a dump file is not followed.
    writeFile(dir.file("target"), "keep");
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("flow1.bin").c_str()), 0);
    // Writing through the link fails, and the file it points to keeps its contents.
    EXPECT_FALSE(writeFlowDump(dir.path(), "flow1", 1, 1, xy));
    EXPECT_EQ(readFile(dir.file("target")), "keep");
}

}  // namespace
}  // namespace quorvane::motion
