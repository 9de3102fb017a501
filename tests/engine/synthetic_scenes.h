// Synthetic moving pictures with a known truth at every moment, for judging
// generated frames against what a camera would have seen in between.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvane::motion::test {

struct Rgb {
    float r = 0, g = 0, b = 0;
};

struct Vec2 {
    float x = 0, y = 0;
};

// Colour of the scene at a point (pixel units, pixel centres at +0.5) and a
// moment (in real frames: frame n is time n).
using Scene = std::function<Rgb(float x, float y, float time)>;

// Tightly packed RGBA8, alpha 255.
using Frame = std::vector<uint8_t>;

// Smooth multi-scale colour texture; `seed` picks an independent one.
Rgb texture(float x, float y, int seed);

// The whole picture moves by `perFrame` pixels each frame.
Scene panning(Vec2 perFrame, int seed = 1);

// A textured square of `size` pixels, top-left at `start` at time 0, moving
// by `squareMotion` over a background that pans by `pan`.
Scene squareOverPan(Vec2 pan, Vec2 start, float size, Vec2 squareMotion);

// Pixels whose centre lies inside the square of `squareOverPan` at `time`,
// with its edges moved inwards by `inset` pixels (outwards when negative).
using Mask = std::vector<uint8_t>;
Mask squareCover(Vec2 start, float size, Vec2 squareMotion, int width, int height, float time,
                 float inset);

// Panning picture whose brightness falls by `fadePerFrame` of the original
// each frame (a linear fade).
Scene fading(Vec2 pan, float fadePerFrame);

// Panning picture in which only red and blue change, against each other, so
// that its luma is flat: motion shows in colour alone.
Scene isoluminant(Vec2 perFrame);

// Renders the scene at a moment; `samples` x `samples` points per pixel
// smooth the hard edges of shapes.
Frame render(const Scene& scene, int width, int height, float time, int samples = 1);

// Time-weighted mix of two frames, rounded as the GPU rounds to 8 bits.
Frame blend(const Frame& older, const Frame& newer, float t);

// Peak signal-to-noise ratio over the colour channels (alpha ignored), in
// dB; 99 for identical frames.
double psnr(const Frame& a, const Frame& b);

// The same over the pixels a mask holds.
double psnr(const Frame& a, const Frame& b, const Mask& where);

// Share of the masked pixels whose every colour channel is within `levels`
// 8-bit steps of the truth: unlike the PSNR, a few badly wrong pixels do not
// hide many right ones.
double shareClose(const Frame& frame, const Frame& truth, const Mask& where, int levels);

}  // namespace quorvane::motion::test
