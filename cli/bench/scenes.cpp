/*
 * Draws eight synthetic scenes as pure functions of fractional time, so a frame can be rendered at
 * any time, including between two real frames. Each scene is a name paired with a shader in
 * kScenes. SyntheticScene::shade finds the shader by name, and renderScene samples it at every
 * pixel centre and stores the result as RGBA8. The region tests each shader uses to place its
 * objects are reused by sceneObjectId, so the object map, edge mask and depth line up with the
 * drawn pixels. sceneTexture layers value noise at several scales to give every moving surface
 * detail.
 */
#include "cli/bench/scenes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace kestrelune::cli {

namespace {

constexpr double kRotatePerFrame = 0.06981317007977311;  // 4 degrees

// Hashes an integer lattice point to a value in [0, 1]. The unsigned arithmetic wraps modulo 2^32,
// and negative coordinates are reinterpreted as unsigned. Equal (i, j) always give the same value,
// so noise sampled at one place agrees across frames.
double lattice(std::int32_t i, std::int32_t j) {
    std::uint32_t h =
        static_cast<std::uint32_t>(i) * 374761393u + static_cast<std::uint32_t>(j) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h = h ^ (h >> 16);
    // Dividing by the largest 32-bit value puts the result in [0, 1], with both ends reachable.
    return h / 4294967295.0;
}

// The regions below are shared by the colours and the object map, so the
// edge masks always match what is drawn.

// The still, striped box of pan and zoom: tests that still content stays still.
bool inOverlayBox(double x, double y) {
    // The box does not depend on t, so it covers the same pixels in every frame.
    return x > 20 && x < 260 && y > 20 && y < 80;
}

Color overlayBoxColor(double x, double y) {
    // The stripe pattern depends only on x and y. For example, x = 1.5 gives int(0.5) = 0, and 0 %
    // 4 == 0, so that column is dark.
    const bool light = static_cast<int>(x / 3) % 4 != 0 && static_cast<int>(y) % 12 <= 7 &&
                       static_cast<int>(x / 9) % 7 != 3;
    const double level = light ? 0.95 : 0.08;
    return {level, level, level};
}

// Two bars, each under 3 pixels thick and under 24 pixels long, cross at (cx, cy), which does not
// move with t.
bool inCrosshair(double x, double y, double cx, double cy) {
    return (std::abs(x - cx) < 1.5 && std::abs(y - cy) < 12) ||
           (std::abs(y - cy) < 1.5 && std::abs(x - cx) < 12);
}

// A 180-pixel square whose top-left corner moves 24 px right and 6 px down per frame: (120, 240)
// at t = 0 and (156, 249) at t = 1.5.
bool inSlideSquare(double x, double y, double t) {
    const double dx = x - (24 * t + 120), dy = y - (6 * t + 240);
    return dx >= 0 && dx < 180 && dy >= 0 && dy < 180;
}

bool inRotateDisc(double x, double y, double cx, double cy) {
    return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) < 0.8 * std::min(cx, cy);
}

double fastBoxLeft(double t) {
    // Moves 120 px per frame and wraps every 8 frames. At t = 7.5 the left edge is at 960; at t =
    // 8 it is back at 60, a jump between real frames 7 and 8.
    return std::fmod(t, 8) * 120 + 60;
}

bool inFastBox(double x, double y, double t, double cy) {
    const double a = fastBoxLeft(t);
    return a <= x && x < a + 200 && cy - 90 <= y && y < cy + 90;
}

bool onFencePost(double x, double t) {
    // Posts are 4 px wide and repeat every 22 px. Because 9t is added to x, they shift 9 px left
    // per frame.
    return std::fmod(9 * t + x, 22) < 4;
}

bool inEdgesBox(double x, double y, double t) {
    // A 160 x 120 box moving 14 px left and 8 px down per frame.
    return 1000 - 14 * t <= x && x < 1160 - 14 * t && 150 + 8 * t <= y && y < 270 + 8 * t;
}

bool inEdgesDisc(double x, double y, double t) {
    const double dx = x - (17 * t + 330), dy = y - (3 * t + 250);
    // A disc of radius 90 (8100 = 90 squared) whose centre moves 17 px right and 3 px down per
    // frame.
    return dx * dx + dy * dy < 8100;
}

Color scaled(Color c, double k) {
    return {c.r * k, c.g * k, c.b * k};
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // Rounds toward negative infinity, unlike C++ division, which truncates. For -1 / 48,
    // truncation gives 0; the remainder is nonzero and the signs differ, so the result is -1. This
    // keeps the 48-pixel checker cells the same width on both sides of zero.
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

Color shadeSlide(double t, double x, double y, double width, double height) {
    if (inSlideSquare(x, y, t)) {
        const double dx = x - (24 * t + 120), dy = y - (6 * t + 240);
        // The distance is measured from the square's own centre (offset 90, 90), so the rings
        // travel with the square.
        const double d = std::sqrt((dx - 90) * (dx - 90) + (dy - 90) * (dy - 90));
        const double w = 0.5 * std::sin(0.35 * d) + 0.5;
        return {0.95 * w + 0.05, 0.55 * w, 0.2 * (1 - w) + 0.1};
    }
    // The checkerboard and gradients ignore t, so in this scene only the square moves.
    const auto checks = floorDiv(static_cast<std::int64_t>(std::floor(x)), 48) +
                        floorDiv(static_cast<std::int64_t>(std::floor(y)), 48);
    const bool odd = (checks & 1) != 0;
    return {0.4 * x / width + 0.25 + (odd ? 0.15 : 0),
            0.3 * y / height + 0.3 + 0.08 * std::sin(0.21 * x),
            0.08 * std::sin(0.17 * y) + (odd ? 0.30000000000000004 : 0.45)};
}

Color shadePan(double t, double x, double y, double cx, double cy) {
    if (inOverlayBox(x, y)) return overlayBoxColor(x, y);
    if (inCrosshair(x, y, cx, cy)) return {0.1, 1.0, 0.2};
    // Sampling at x + 18t makes the texture move 18 px left and 5 px up per frame under the still
    // overlay and crosshair.
    return sceneTexture(x + 18 * t, y + 5 * t);
}

Color shadeRotate(double t, double x, double y, double cx, double cy) {
    if (inRotateDisc(x, y, cx, cy)) {
        // The disc samples the texture at the pixel rotated by a about the centre. The +500 offset
        // reads a different part of the texture than the background does. The background drifts 3
        // px left per frame at 60% brightness.
        const double a = kRotatePerFrame * t, dx = x - cx, dy = y - cy;
        return sceneTexture(cx + dx * std::cos(a) - dy * std::sin(a) + 500,
                            cy + dx * std::sin(a) + dy * std::cos(a) + 500);
    }
    return scaled(sceneTexture(x + 3 * t, y), 0.6);
}

Color shadeZoom(double t, double x, double y, double cx, double cy) {
    if (inOverlayBox(x, y)) return overlayBoxColor(x, y);
    // z grows 2.5% per frame (at t = 2, z = 1.050625). Dividing the offset from the centre by z
    // magnifies the content about (cx, cy).
    const double z = std::pow(1.025, t);
    return sceneTexture((x - cx) / z + cx, (y - cy) / z + cy);
}

Color shadeFast(double t, double x, double y, double cy) {
    if (inFastBox(x, y, t, cy)) {
        const double a = fastBoxLeft(t);
        // The box's texture is read relative to its own left and top edges, so it moves rigidly
        // with the box. Inverting red sets it apart from the still background at 0.6 scale.
        Color c = sceneTexture(900 + 1.7 * (x - a), 1.7 * (y - (cy - 90)));
        c.r = 1 - c.r;
        return c;
    }
    return sceneTexture(0.6 * x, 0.6 * y);
}

Color shadeFence(double t, double x, double y) {
    if (onFencePost(x, t)) return {0.85, 0.8, 0.7};
    // The background moves 14 px right per frame, opposite to the posts. The dark dashes use u, so
    // they move with it: 6-row bands every 18 rows, dark for 4 of every 7 px.
    const double u = x - 14 * t;
    if ((static_cast<int>(y) / 6) % 3 == 0 && std::fmod(u, 7) < 4) return {0.05, 0.05, 0.05};
    return sceneTexture(u, y);
}

Color shadeEdges(double t, double x, double y) {
    if (inEdgesBox(x, y, t)) {
        // Box and disc textures are read relative to their own origins and recoloured (green
        // inverted, red and blue swapped), so each object moves rigidly and is told apart. The
        // background moves 6 px left and 2 px down per frame.
        Color c = sceneTexture(x - (1000 - 14 * t) + 3000, 0.8 * (y - (150 + 8 * t)) + 700);
        c.g = 1 - c.g;
        return c;
    }
    if (inEdgesDisc(x, y, t)) {
        const double dx = x - (17 * t + 330), dy = y - (3 * t + 250);
        Color c = sceneTexture(1.3 * dx + 2000, 1.3 * dy + 300);
        std::swap(c.r, c.b);
        return c;
    }
    return sceneTexture(x + 6 * t, y - 2 * t);
}

Color shadeFade(double t, double x, double y) {
    // Read per pixel on purpose: the variable switches the lighting change
    // off for engines that cannot follow brightness, whenever it is set.
    const double light = std::getenv("FGTEST_NOLIGHT") ? 1.0 : 0.75 + 0.25 * std::sin(0.9 * t);
    // Brightness swings between 0.5 and 1.0 with t unless the variable is set.
    return scaled(sceneTexture(x + 12 * t, y + 4 * t), light);
}

// Clamps to [0, 1] and rounds to the nearest byte; 0.5 becomes 128.
std::uint8_t toByte(double v) {
    if (v < 0) return 0;
    if (v > 1) return 255;
    return static_cast<std::uint8_t>(static_cast<int>(255 * v + 0.5));
}

}  // namespace

// Blends the four surrounding lattice values with smoothstep weights. At integer points the result
// is exactly the lattice value, and at fx = 0.5 the weight sx is 0.5. The result is a convex
// combination, so it stays within [0, 1].
double valueNoise(double x, double y) {
    const auto i = static_cast<std::int32_t>(std::floor(x));
    const auto j = static_cast<std::int32_t>(std::floor(y));
    const double fx = x - i, fy = y - j;
    const double a = lattice(i, j), b = lattice(i + 1, j), c = lattice(i, j + 1),
                 d = lattice(i + 1, j + 1);
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    return a + (b - a) * sx + (c - a) * sy + (a - b - c + d) * sx * sy;
}

// The octave weights 0.55, 0.3 and 0.15 sum to 1, so n stays in [0, 1]. s adds stripes along u
// that are warped by low-frequency noise.
Color sceneTexture(double u, double v) {
    const double n = 0.55 * valueNoise(u / 40, v / 40) + 0.3 * valueNoise(u / 11, v / 11) +
                     0.15 * valueNoise(u / 3, v / 3);
    const double s = 0.5 * std::sin(3 * valueNoise(u / 90, v / 90) + 0.45 * u) + 0.5;
    return {0.7 * n + 0.15, 0.5 * n * s + 0.1 + 0.2 * s, 0.4 * (1 - n) + 0.3};
}

namespace {

using Shader = Color (*)(const SyntheticScene& scene, double t, double x, double y, double cx,
                         double cy);

// Each shader is a captureless lambda converted to a function pointer, which lets kScenes be
// constexpr.
struct SceneEntry {
    const char* name;
    Shader shade;
};

// The scenes in the order "all" runs them: the one list of names the options
// accept and of shaders that draw them.
constexpr SceneEntry kScenes[] = {
    {"slide", [](const SyntheticScene& s, double t, double x, double y, double,
                 double) { return shadeSlide(t, x, y, s.width, s.height); }},
    {"pan", [](const SyntheticScene&, double t, double x, double y, double cx,
               double cy) { return shadePan(t, x, y, cx, cy); }},
    {"rotate", [](const SyntheticScene&, double t, double x, double y, double cx,
                  double cy) { return shadeRotate(t, x, y, cx, cy); }},
    {"zoom", [](const SyntheticScene&, double t, double x, double y, double cx,
                double cy) { return shadeZoom(t, x, y, cx, cy); }},
    {"fast", [](const SyntheticScene&, double t, double x, double y, double,
                double cy) { return shadeFast(t, x, y, cy); }},
    {"fence", [](const SyntheticScene&, double t, double x, double y, double,
                 double) { return shadeFence(t, x, y); }},
    {"fade", [](const SyntheticScene&, double t, double x, double y, double,
                double) { return shadeFade(t, x, y); }},
    {"edges", [](const SyntheticScene&, double t, double x, double y, double,
                 double) { return shadeEdges(t, x, y); }},
};

}  // namespace

const std::vector<std::string>& sceneNames() {
    // Built once, on the first call, in kScenes order; C++ makes the initialisation of a
    // function-local static thread-safe.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const SceneEntry& entry : kScenes)
            list.emplace_back(entry.name);
        return list;
    }();
    return names;
}

// A linear search by name, made for every pixel. A name not in kScenes falls through to the
// default Color, which is black.
Color SyntheticScene::shade(double t, double x, double y, double cx, double cy) const {
    for (const SceneEntry& entry : kScenes)
        if (name == entry.name) return entry.shade(*this, t, x, y, cx, cy);
    return {};
}

std::size_t frameBytes(std::uint32_t width, std::uint32_t height) {
    // The product is taken in 64 bits, which cannot overflow for two 32-bit factors. Comparing
    // against max / 4 keeps pixels * 4 within size_t, even where size_t is 32 bits.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > std::numeric_limits<std::size_t>::max() / 4)
        throw std::length_error("frame too large");
    return static_cast<std::size_t>(pixels * 4);
}

Frame renderScene(const SyntheticScene& scene, double t) {
    Frame frame(frameBytes(scene.width, scene.height));
    const double cx = scene.width * 0.5, cy = scene.height * 0.5;
    std::uint8_t* p = frame.data();
    for (std::uint32_t i = 0; i < scene.height; ++i) {
        for (std::uint32_t j = 0; j < scene.width; ++j, p += 4) {
            // Pixels are sampled at their centres, row by row from the top.
            const Color c = scene.shade(t, j + 0.5, i + 0.5, cx, cy);
            p[0] = toByte(c.r);
            p[1] = toByte(c.g);
            p[2] = toByte(c.b);
            p[3] = 255;
        }
    }
    return frame;
}

std::int32_t sceneObjectId(const SyntheticScene& scene, double x, double y, double t, double cx,
                           double cy) {
    // The precedence must match the shaders: the pan overlay wins over the crosshair, and the
    // edges box wins over the disc. Fade, and any unknown name, is all background.
    const std::string& n = scene.name;
    if (n == "slide") return inSlideSquare(x, y, t) ? 1 : 0;
    if (n == "pan") {
        if (inOverlayBox(x, y)) return 1;
        return inCrosshair(x, y, cx, cy) ? 2 : 0;
    }
    if (n == "zoom") return inOverlayBox(x, y) ? 1 : 0;
    if (n == "rotate") return inRotateDisc(x, y, cx, cy) ? 1 : 0;
    if (n == "fast") return inFastBox(x, y, t, cy) ? 1 : 0;
    if (n == "fence") return onFencePost(x, t) ? 1 : 0;
    if (n == "edges") {
        if (inEdgesBox(x, y, t)) return 2;
        return inEdgesDisc(x, y, t) ? 1 : 0;
    }
    return 0;
}

ObjectMap sceneObjectMap(const SyntheticScene& scene, double t) {
    // Dividing the frame's bytes by 4 gives the pixel count and reuses frameBytes' overflow check.
    ObjectMap ids(frameBytes(scene.width, scene.height) / 4);
    const double cx = scene.width * 0.5, cy = scene.height * 0.5;
    std::size_t k = 0;
    for (std::uint32_t i = 0; i < scene.height; ++i)
        for (std::uint32_t j = 0; j < scene.width; ++j)
            ids[k++] = sceneObjectId(scene, j + 0.5, i + 0.5, t, cx, cy);
    return ids;
}

EdgeMask objectEdgeMask(const SyntheticScene& scene, double t) {
    constexpr std::int64_t kReach = 16;
    const std::int64_t w = scene.width, h = scene.height;
    const ObjectMap ids = sceneObjectMap(scene, t);
    EdgeMask boundary(ids.size(), 0);
    // A pixel counts as a boundary when its id differs from its right or lower neighbour. The last
    // row and column stay 0.
    for (std::int64_t i = 0; i + 1 < h; ++i) {
        for (std::int64_t j = 0; j + 1 < w; ++j) {
            const std::int32_t id = ids[i * w + j];
            boundary[i * w + j] = id != ids[i * w + j + 1] || id != ids[(i + 1) * w + j];
        }
    }
    // Separable dilation with running counts: a square of 33 x 33.
    EdgeMask rows(ids.size(), 0);
    // count holds the boundary pixels in the window [j-16, j+16]. It is seeded with columns 0..15;
    // each step then adds column j+16 and drops column j-17, so at j = 0 the window covers 0..16.
    for (std::int64_t i = 0; i < h; ++i) {
        const std::uint8_t* b = &boundary[i * w];
        std::int64_t count = 0;
        for (std::int64_t j = 0; j < std::min(kReach, w); ++j)
            count += b[j];
        for (std::int64_t j = 0; j < w; ++j) {
            if (j + kReach < w) count += b[j + kReach];
            if (j - kReach - 1 >= 0) count -= b[j - kReach - 1];
            rows[i * w + j] = count > 0;
        }
    }
    EdgeMask mask(ids.size(), 0);
    // The same running window down each column turns the 33-wide row result into the 33 x 33
    // square.
    for (std::int64_t j = 0; j < w; ++j) {
        std::int64_t count = 0;
        for (std::int64_t i = 0; i < std::min(kReach, h); ++i)
            count += rows[i * w + j];
        for (std::int64_t i = 0; i < h; ++i) {
            if (i + kReach < h) count += rows[(i + kReach) * w + j];
            if (i - kReach - 1 >= 0) count -= rows[(i - kReach - 1) * w + j];
            mask[i * w + j] = count > 0;
        }
    }
    return mask;
}

std::vector<float> sceneDepth(const SyntheticScene& scene, double t) {
    std::vector<float> depth(frameBytes(scene.width, scene.height) / 4, 0.9f);
    // In these three scenes every pixel keeps 0.9.
    if (scene.name == "pan" || scene.name == "zoom" || scene.name == "fade") return depth;
    const ObjectMap ids = sceneObjectMap(scene, t);
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (ids[k] == 1) depth[k] = 0.3f;
        if (ids[k] == 2) depth[k] = 0.2f;
    }
    return depth;
}

}  // namespace kestrelune::cli
