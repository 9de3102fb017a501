/*
 * Builds procedural test scenes as functions of continuous position and time, renders them into
 * RGBA8 frames, and scores frames against each other. A hashed lattice feeds smoothstep value
 * noise, three noise scales are summed into a texture, and each scene samples that texture at a
 * point shifted back along its motion. render supersamples a scene per pixel, blend mixes two
 * frames, and psnr and shareClose compare a frame with a truth frame over an optional pixel mask.
 */
#include "tests/engine/synthetic_scenes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvane::motion::test {

namespace {

// Mixes the lattice coordinates and seed with multiplies and xor-shifts, then keeps the low 24
// bits, so the result lies in [0, 1] with 1 reached at 0xffffff.
float hash(int x, int y, int seed) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
                 static_cast<uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h & 0xffffffu) / static_cast<float>(0xffffffu);
}

// Value noise with smoothstep interpolation: band-limited enough that a
// sub-pixel shift of the continuous picture is well defined after sampling.
float valueNoise(float x, float y, int seed) {
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    float ax = x - fx;
    float ay = y - fy;
    // Smoothstep eases the blend weight so that the slope is zero at lattice points. For example,
    // ax = 0.25 becomes 0.0625 * 2.5 = 0.15625.
    ax = ax * ax * (3 - 2 * ax);
    ay = ay * ay * (3 - 2 * ay);
    const int ix = static_cast<int>(fx);
    const int iy = static_cast<int>(fy);
    // Bilinear blend of the four surrounding lattice hashes. Each hash is in [0, 1], so the result
    // is too.
    const float top = hash(ix, iy, seed) * (1 - ax) + hash(ix + 1, iy, seed) * ax;
    const float bottom = hash(ix, iy + 1, seed) * (1 - ax) + hash(ix + 1, iy + 1, seed) * ax;
    return top * (1 - ay) + bottom * ay;
}

float octaves(float x, float y, int seed) {
    // The weights 0.5, 0.3 and 0.2 sum to 1, so the sum stays in [0, 1]. The coarsest layer has a
    // period of 16 pixels and the finest 3.5 pixels.
    return 0.5f * valueNoise(x / 16, y / 16, seed) + 0.3f * valueNoise(x / 7, y / 7, seed + 3) +
           0.2f * valueNoise(x / 3.5f, y / 3.5f, seed + 5);
}

uint8_t toByte(float v) {
    // Clamps first, so that out-of-range scene values saturate instead of wrapping. For example,
    // 0.5 becomes 127.5, which rounds to 128.
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

Rgb texture(float x, float y, int seed) {
    // Spaces the seeds per channel, so seed 1 uses 7, 8 and 9 and seed 2 uses 14, 15 and 16.
    return {octaves(x, y, seed * 7), octaves(x, y, seed * 7 + 1), octaves(x, y, seed * 7 + 2)};
}

Scene panning(Vec2 perFrame, int seed) {
    return [=](float x, float y, float time) {
        // Sampling at x minus the motion makes content seen at p at time 0 appear at p + perFrame
        // * time.
        return texture(x - perFrame.x * time, y - perFrame.y * time, seed);
    };
}

Scene squareOverPan(Vec2 pan, Vec2 start, float size, Vec2 squareMotion) {
    return [=](float x, float y, float time) {
        const float left = start.x + squareMotion.x * time;
        const float top = start.y + squareMotion.y * time;
        // Half-open bounds, so a point on the right or bottom edge belongs to the background.
        if (x >= left && x < left + size && y >= top && y < top + size)
            return texture(x - squareMotion.x * time, y - squareMotion.y * time, 2);
        return texture(x - pan.x * time, y - pan.y * time, 1);
    };
}

Mask squareCover(Vec2 start, float size, Vec2 squareMotion, int width, int height, float time,
                 float inset) {
    const float left = start.x + squareMotion.x * time + inset;
    const float top = start.y + squareMotion.y * time + inset;
    const float right = left + size - 2 * inset;
    const float bottom = top + size - 2 * inset;
    // One byte per pixel: 1 if covered, 0 if not.
    Mask mask(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Tests pixel centres. For example, with start 10, size 8, inset 1 and time 0, the
            // bounds are [11, 17), which covers pixels 11 to 16.
            const float cx = static_cast<float>(x) + 0.5f;
            const float cy = static_cast<float>(y) + 0.5f;
            mask[static_cast<size_t>(y) * width + x] =
                cx >= left && cx < right && cy >= top && cy < bottom;
        }
    return mask;
}

Scene fading(Vec2 pan, float fadePerFrame) {
    return [=](float x, float y, float time) {
        Rgb c = texture(x - pan.x * time, y - pan.y * time, 3);
        // With fadePerFrame 0.1 at time 2, k is 0.8. Once k goes negative, toByte clamps the
        // channels to 0.
        const float k = 1.0f - fadePerFrame * time;
        return Rgb{c.r * k, c.g * k, c.b * k};
    };
}

Scene isoluminant(Vec2 perFrame) {
    return [=](float x, float y, float time) {
        const float n = octaves(x - perFrame.x * time, y - perFrame.y * time, 11) - 0.5f;
        // Blue moves against red in the ratio of their luma weights.
        return Rgb{0.5f + 0.2f * n, 0.5f, 0.5f - 0.2f * n * (0.2126f / 0.0722f)};
    };
}

Frame render(const Scene& scene, int width, int height, float time, int samples) {
    Frame out(static_cast<size_t>(width) * height * 4);
    // Each sample carries weight 1/samples². For example, samples = 2 puts points at offsets 0.25
    // and 0.75 with inv = 0.25.
    const float inv = 1.0f / static_cast<float>(samples * samples);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgb sum;
            for (int j = 0; j < samples; ++j) {
                for (int i = 0; i < samples; ++i) {
                    const Rgb c = scene(static_cast<float>(x) + (i + 0.5f) / samples,
                                        static_cast<float>(y) + (j + 0.5f) / samples, time);
                    sum.r += c.r;
                    sum.g += c.g;
                    sum.b += c.b;
                }
            }
            uint8_t* px = &out[(static_cast<size_t>(y) * width + x) * 4];
            px[0] = toByte(sum.r * inv);
            px[1] = toByte(sum.g * inv);
            px[2] = toByte(sum.b * inv);
            // Alpha is always opaque, matching the Frame convention.
            px[3] = 255;
        }
    }
    return out;
}

Frame blend(const Frame& older, const Frame& newer, float t) {
    Frame out(older.size());
    for (size_t i = 0; i < older.size(); ++i)
        out[i] = toByte((older[i] * (1.0f - t) + newer[i] * t) / 255.0f);
    return out;
}

double psnr(const Frame& a, const Frame& b) {
    // A mask of all ones, one entry per pixel, so every colour byte counts.
    return psnr(a, b, Mask(a.size() / 4, 1));
}

double psnr(const Frame& a, const Frame& b, const Mask& where) {
    double squares = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        // Skips alpha bytes. at() throws if the mask has fewer entries than the frames have
        // pixels.
        if (i % 4 == 3 || !where.at(i / 4)) continue;
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        squares += d * d;
        ++count;
    }
    if (squares == 0 || count == 0) return 99.0;
    // For example, a mean squared error of 1 gives 10 * log10(65025), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (squares / static_cast<double>(count)));
}

double shareClose(const Frame& frame, const Frame& truth, const Mask& where, int levels) {
    size_t count = 0, close = 0;
    for (size_t i = 0; i < where.size(); ++i) {
        if (!where[i]) continue;
        ++count;
        int worst = 0;
        for (size_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(frame[i * 4 + c] - truth[i * 4 + c]));
        if (worst <= levels) ++close;
    }
    // An empty mask gives 0, not 1.
    return count == 0 ? 0.0 : static_cast<double>(close) / static_cast<double>(count);
}

}  // namespace quorvane::motion::test
