// Synthetic test scenes with known motion: each can be drawn at any
// fractional time, so the true in-between frame of two real frames is known
// exactly. Time is counted in real frames; pixel coordinates are pixel
// centres (column + 0.5, row + 0.5).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrelune::cli {

using Frame = std::vector<std::uint8_t>;  // RGBA8, rows top to bottom, alpha 255
using ObjectMap = std::vector<std::int32_t>;
using EdgeMask = std::vector<std::uint8_t>;  // one byte per pixel, 1 near an object edge

struct Color {
    double r = 0, g = 0, b = 0;
};

// The scene names in the order the scene "all" runs them.
const std::vector<std::string>& sceneNames();

// Smooth lattice noise in [0, 1].
double valueNoise(double x, double y);
// The procedural colour texture every moving surface is cut from.
Color sceneTexture(double u, double v);

struct SyntheticScene {
    std::string name;  // "slide", "pan", "rotate", "zoom", "fast", "fence", "edges", "fade"
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // Colour of the pixel centre (x, y) at time t; (cx, cy) is the picture's centre.
    // An unknown name is black.
    Color shade(double t, double x, double y, double cx, double cy) const;
};

// Bytes of a width x height RGBA8 frame; throws std::length_error when that
// does not fit in memory's address range.
std::size_t frameBytes(std::uint32_t width, std::uint32_t height);

Frame renderScene(const SyntheticScene& scene, double t);

// 0 for background, else the object (1 or 2) under the pixel centre.
std::int32_t sceneObjectId(const SyntheticScene& scene, double x, double y, double t, double cx,
                           double cy);
ObjectMap sceneObjectMap(const SyntheticScene& scene, double t);

// 1 for every pixel with an object boundary inside the 33 x 33 square around it.
EdgeMask objectEdgeMask(const SyntheticScene& scene, double t);

// Depth fed to the engine with a scene's frame: 0.9 background, 0.3 for
// object 1 and 0.2 for object 2; pan, zoom and fade have flat depth because
// their still overlays sit on moving content.
std::vector<float> sceneDepth(const SyntheticScene& scene, double t);

}  // namespace kestrelune::cli
