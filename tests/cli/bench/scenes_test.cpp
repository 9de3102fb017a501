/*
 * Checks the synthetic scenes that the fgtest bench renders. Colours from shade and bytes from
 * renderScene are compared with one golden table at 1280 x 720, which makes the two tests agree on
 * the same points. Further tests cover the range of the value noise, the FGTEST_NOLIGHT switch on
 * fade, object ids as objects move, the 16-pixel edge mask, per-object depth, and what empty or
 * unknown scenes produce. Tests that read golden colours first unset FGTEST_NOLIGHT, because the
 * fade reference values assume its lighting is on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cli/bench/scenes.h"
#include "tests/support/test_env.h"

namespace kestrelune::cli {
namespace {

using test::ScopedEnv;

// Reference colours from an independent implementation of the scene
// formulas, at 1280 x 720: pixel (col, row) at time t, then its bytes.
struct Golden {
    // Scene name as handed to SyntheticScene; names are matched exactly, so the "all" entry shades
    // black.
    const char* scene;
    double t;
    // Integer pixel position; the tests sample its centre, at col + 0.5 and row + 0.5.
    int col, row;
    // Expected shade output, checked to within 1e-12.
    Color color;
    // Expected R, G, B of the rendered frame, which are the colour scaled by 255 and rounded to
    // nearest: 0.08 gives 20.4, so 20; 0.1 gives 25.5, so 26; 0.05 gives 12.75, so 13.
    std::uint8_t bytes[3];
};
// Entries with the same scene and time sit next to each other, so the byte test renders each pair
// only once; an out-of-order entry still passes but costs another full render.
const Golden kGolden[] = {
    {"slide",
     0,
     200,
     300,
     {0.05522057206371441, 0.0030224364579399202, 0.2989009321971128},
     {14, 1, 76}},
    {"slide", 0, 10, 10, {0.25328125, 0.3688185043447796, 0.5281716782955658}, {65, 94, 135}},
    {"slide",
     0,
     60,
     10,
     {0.41890625000000004, 0.31542986237875126, 0.37817167829556575},
     {107, 80, 96}},
    {"slide",
     1.5,
     700,
     500,
     {0.46890624999999997, 0.5503467360715835, 0.42927910194581254},
     {120, 140, 109}},
    {"pan", 2, 30, 30, {0.08, 0.08, 0.08}, {20, 20, 20}},
    {"pan", 2, 640, 360, {0.1, 1.0, 0.2}, {26, 255, 51}},
    {"pan",
     2,
     500,
     500,
     {0.5420783540056787, 0.173312690332595, 0.4759552262824693},
     {138, 44, 121}},
    {"rotate",
     3,
     700,
     400,
     {0.6766039485829942, 0.5020376730673033, 0.3990834579525747},
     {173, 128, 102}},
    {"rotate",
     3,
     50,
     50,
     {0.36025167338421454, 0.18781299092567103, 0.2655704723518773},
     {92, 48, 68}},
    {"zoom",
     2.5,
     900,
     600,
     {0.4501245097929659, 0.13570897732529208, 0.5285002801183052},
     {115, 35, 135}},
    {"zoom", 2.5, 100, 50, {0.95, 0.95, 0.95}, {242, 242, 242}},
    {"fast",
     9.5,
     300,
     360,
     {0.6854366933736146, 0.17877674247365757, 0.6059638247849226},
     {175, 46, 155}},
    {"fast",
     9.5,
     100,
     100,
     {0.6639873670990971, 0.2022647030481859, 0.40629293308623027},
     {169, 52, 104}},
    {"fence", 2, 5, 300, {0.85, 0.8, 0.7}, {217, 204, 179}},
    {"fence", 2, 36, 2, {0.05, 0.05, 0.05}, {13, 13, 13}},
    {"fence",
     2,
     40,
     2,
     {0.3883799919937525, 0.1847447011653854, 0.5637828617178557},
     {99, 47, 144}},
    {"fence", 2, 10, 3, {0.05, 0.05, 0.05}, {13, 13, 13}},  // x - 14t < 0: dashes without gaps
    {"edges",
     4,
     1000,
     200,
     {0.4209574035151774, 0.6175128169861279, 0.5451671979913272},
     {107, 157, 139}},
    {"edges",
     4,
     400,
     260,
     {0.5435127414610903, 0.11325113276286516, 0.4238527024430919},
     {139, 29, 108}},
    {"edges",
     4,
     100,
     600,
     {0.29593796249986726, 0.40387187101555194, 0.6166068785715044},
     {75, 103, 157}},
    {"fade",
     1,
     333,
     222,
     {0.39684320640859744, 0.17502512679663162, 0.5163859535862},
     {101, 45, 132}},
    {"all", 1, 333, 222, {0, 0, 0}, {0, 0, 0}},
};

// Each golden point is shaded at its pixel centre, with 640 and 360, half the frame's width and
// height, as the last two arguments.
TEST(Scenes, ColoursMatchReferenceValues) {
    // Unset for the whole loop: the fade row holds the pulsing value, which differs from the
    // steady one checked further down.
    ScopedEnv light("FGTEST_NOLIGHT", std::nullopt);
    for (const Golden& g : kGolden) {
        const SyntheticScene scene{g.scene, 1280, 720};
        const Color c = scene.shade(g.t, g.col + 0.5, g.row + 0.5, 640, 360);
        SCOPED_TRACE(std::string(g.scene) + " at " + std::to_string(g.col) + "," +
                     std::to_string(g.row));
        EXPECT_NEAR(c.r, g.color.r, 1e-12);
        EXPECT_NEAR(c.g, g.color.g, 1e-12);
        EXPECT_NEAR(c.b, g.color.b, 1e-12);
    }
}

TEST(Scenes, RenderedBytesMatchReferenceValues) {
    // One full-size render per scene and time; alpha is always opaque.
    ScopedEnv light("FGTEST_NOLIGHT", std::nullopt);
    std::string rendered;
    Frame frame;
    for (const Golden& g : kGolden) {
        const std::string key = std::string(g.scene) + std::to_string(g.t);
        // The frame is re-rendered only when the scene name or the time changes, which relies on
        // the grouping of kGolden.
        if (key != rendered) {
            frame = renderScene({g.scene, 1280, 720}, g.t);
            rendered = key;
        }
        // RGBA bytes in row-major order: pixel (10, 10) starts at (10 * 1280 + 10) * 4 = 51240.
        const std::size_t i = (std::size_t(g.row) * 1280 + g.col) * 4;
        SCOPED_TRACE(key);
        EXPECT_EQ(frame[i], g.bytes[0]);
        EXPECT_EQ(frame[i + 1], g.bytes[1]);
        EXPECT_EQ(frame[i + 2], g.bytes[2]);
        EXPECT_EQ(frame[i + 3], 255);
    }
}

// The two fixed points must match to 1e-15 and the origin must give exactly 0; the sweep walks x
// from -50 in steps of 0.37 with y = 0.7x - 3 and keeps every value within [0, 1].
TEST(Scenes, ValueNoiseMatchesReferenceAndStaysInRange) {
    EXPECT_NEAR(valueNoise(1.25, -3.5), 0.09798398543815337, 1e-15);
    EXPECT_NEAR(valueNoise(123.456, 789.012), 0.5761703422025309, 1e-15);
    EXPECT_EQ(valueNoise(0, 0), 0.0);
    for (double x = -50; x < 50; x += 0.37) {
        const double v = valueNoise(x, x * 0.7 - 3);
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
}

TEST(Scenes, FadeLightingSwitchedOffByPresenceOfVariable) {
    const SyntheticScene fade{"fade", 1280, 720};
    // The lambda confines the unset state to one call, so that the variable can then be set to an
    // empty string for the steady case.
    const Color pulsing = [&] {
        ScopedEnv unset("FGTEST_NOLIGHT", std::nullopt);
        return fade.shade(1, 333.5, 222.5, 640, 360);
    }();
    // An empty value still switches the lighting off: only the variable's presence counts.
    ScopedEnv empty("FGTEST_NOLIGHT", "");
    const Color steady = fade.shade(1, 333.5, 222.5, 640, 360);
    EXPECT_NEAR(steady.r, 0.41957062224651553, 1e-12);
    EXPECT_NEAR(steady.b, 0.5459596444305626, 1e-12);
    EXPECT_NE(steady.r, pulsing.r);
    // The other scenes do not look at it.
    const SyntheticScene pan{"pan", 1280, 720};
    const Color c = pan.shade(2, 500.5, 500.5, 640, 360);
    // Same value as the pan golden entry, so the variable has no effect on pan.
    EXPECT_NEAR(c.r, 0.5420783540056787, 1e-12);
}

TEST(Scenes, ObjectsSitWhereTheyMove) {
    const SyntheticScene slide{"slide", 1280, 720};
    // The square's top-left corner: (120, 240) at t = 0, (144, 246) at t = 1.
    const struct {
        double t, x, y;
        int id;
    } cases[] = {{0, 120.5, 240.5, 1}, {0, 119.5, 240.5, 0}, {0, 120.5, 239.5, 0},
                 {0, 299.5, 419.5, 1}, {0, 300.5, 419.5, 0}, {1, 144.5, 246.5, 1},
                 {1, 143.5, 246.5, 0}, {1, 144.5, 245.5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(sceneObjectId(slide, c.x, c.y, c.t, 640, 360), c.id)
            << c.t << " " << c.x << "," << c.y;

    const SyntheticScene pan{"pan", 1280, 720}, edges{"edges", 1280, 720};
    EXPECT_EQ(sceneObjectId(pan, 30.5, 30.5, 0, 640, 360), 1);       // overlay box
    EXPECT_EQ(sceneObjectId(pan, 640.5, 360.5, 5, 640, 360), 2);     // crosshair
    EXPECT_EQ(sceneObjectId(edges, 1000.5, 150.5, 0, 640, 360), 2);  // box over the disc
    EXPECT_EQ(sceneObjectId(edges, 330.5, 250.5, 0, 640, 360), 1);
    // Fade has no objects, and "all" and "Slide" are not drawable scenes, so every pixel gets id
    // 0.
    for (const char* name : {"fade", "all", "Slide"})
        EXPECT_EQ(sceneObjectId({name, 1280, 720}, 200.5, 300.5, 0, 640, 360), 0) << name;
}

TEST(Scenes, EdgeMaskCoversSixteenPixelsAroundBoundaries) {
    const SyntheticScene slide{"slide", 1280, 720};
    const EdgeMask mask = objectEdgeMask(slide, 0);
    auto at = [&](int col, int row) { return mask[std::size_t(row) * 1280 + col]; };
    // Boundary pixels of the square at t = 0: column 119 (left of x = 120),
    // column 299 (last inside), row 239 and row 419.
    EXPECT_EQ(at(119 - 16, 330), 1);
    EXPECT_EQ(at(119 - 17, 330), 0);
    EXPECT_EQ(at(119 + 16, 330), 1);
    EXPECT_EQ(at(119 + 17, 330), 0);
    EXPECT_EQ(at(299 + 16, 330), 1);
    EXPECT_EQ(at(299 + 17, 330), 0);
    EXPECT_EQ(at(200, 239 - 16), 1);
    EXPECT_EQ(at(200, 239 - 17), 0);
    EXPECT_EQ(at(200, 419 + 16), 1);
    EXPECT_EQ(at(200, 419 + 17), 0);
    // Corner: the nearest boundary pixel is (120, 239), the first of the
    // top row; the 33 x 33 square reaches it diagonally.
    EXPECT_EQ(at(120 - 16, 239 - 16), 1);
    EXPECT_EQ(at(120 - 17, 239 - 16), 0);
    EXPECT_EQ(at(120 - 16, 239 - 17), 0);
    EXPECT_EQ(at(700, 600), 0);
}

TEST(Scenes, EdgeMaskMarksBoxOverDiscAndNothingWithoutObjects) {
    // edges at t = 0: the box (x 1000..1160, y 150..270) and the disc
    // (centre 330, 250) lie apart.
    const EdgeMask edges = objectEdgeMask({"edges", 1280, 720}, 0);
    EXPECT_EQ(edges[std::size_t(250) * 1280 + 330 - 90], 1);  // disc's left rim
    EXPECT_EQ(edges[std::size_t(150) * 1280 + 1000], 1);      // box corner
    EXPECT_EQ(edges[std::size_t(600) * 1280 + 700], 0);
    // A scene without objects, an unknown name and a 1 x 1 frame all yield a full-size mask with
    // nothing marked.
    for (const SyntheticScene& s : {SyntheticScene{"fade", 64, 64}, SyntheticScene{"bogus", 64, 64},
                                    SyntheticScene{"slide", 1, 1}}) {
        const EdgeMask m = objectEdgeMask(s, 0);
        EXPECT_EQ(m.size(), std::size_t(s.width) * s.height);
        EXPECT_EQ(std::count(m.begin(), m.end(), 1), 0) << s.name;
    }
    // At t = 20 the box (x 720..880, y 310..430) covers part of the disc
    // (centre 670, 310): where they meet (column 719/720 at row 330) ids 2
    // and 1 differ, and that seam alone reaches column 703.
    const EdgeMask overlap = objectEdgeMask({"edges", 1280, 720}, 20);
    EXPECT_EQ(overlap[std::size_t(330) * 1280 + 703], 1);
    EXPECT_EQ(overlap[std::size_t(330) * 1280 + 702], 0);
    // A zero-sized scene gives an empty mask.
    EXPECT_EQ(objectEdgeMask({"slide", 0, 0}, 0).size(), 0u);
}

TEST(Scenes, DepthFollowsObjectsExceptOnFlatScenes) {
    const auto slide = sceneDepth({"slide", 1280, 720}, 0);
    // Objects lie nearer than the background (0.3 for the square, 0.2 for the box, 0.9 behind).
    EXPECT_FLOAT_EQ(slide[std::size_t(300) * 1280 + 200], 0.3f);
    EXPECT_FLOAT_EQ(slide[std::size_t(10) * 1280 + 10], 0.9f);
    const auto edges = sceneDepth({"edges", 1280, 720}, 0);
    EXPECT_FLOAT_EQ(edges[std::size_t(200) * 1280 + 1050], 0.2f);
    EXPECT_FLOAT_EQ(edges[std::size_t(250) * 1280 + 330], 0.3f);
    for (const char* flat : {"pan", "zoom", "fade"}) {
        const auto d = sceneDepth({flat, 1280, 720}, 0);
        // The exact comparison with 0.9f needs every background pixel to hold the same float
        // value.
        EXPECT_EQ(std::count(d.begin(), d.end(), 0.9f), static_cast<long>(d.size())) << flat;
    }
}

TEST(Scenes, EmptyAndUnknownScenes) {
    // A zero width yields no bytes at all.
    EXPECT_TRUE(renderScene({"slide", 0, 720}, 0).empty());
    const Frame black = renderScene({"Slide", 64, 64}, 3);
    for (std::size_t i = 0; i < black.size(); ++i)
        ASSERT_EQ(black[i], i % 4 == 3 ? 255 : 0);
    // The byte count of a frame with the largest 32-bit width and height, four bytes per pixel, is
    // refused with length_error.
    EXPECT_THROW(frameBytes(0xFFFFFFFFu, 0xFFFFFFFFu), std::length_error);
}

}  // namespace
}  // namespace kestrelune::cli
