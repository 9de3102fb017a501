/*
 * Draws the drop icon in code. Drop scales the 256-unit design to the requested size and tests a
 * point against the circle and against the triangle between the point and the two tangent points.
 * iconImage supersamples that test into alpha and colours each pixel along a diagonal gradient.
 */
#include "app/platform/window_icon.h"

#include <algorithm>
#include <cmath>

namespace kestrelune::ui {

namespace {

// The shape is designed on a 256 x 256 square: a circle and the two tangents
// to it from the point above.
struct Drop {
    double s, cx, pointY, circleY, r, tangentY, tangentHalfWidth;

    explicit Drop(int size) : s(size / 256.0) {
        cx = 128 * s;
        pointY = 18 * s;
        circleY = 152 * s;
        r = 78 * s;
        // d is the distance from the point to the circle's centre, 152 - 18 = 134. At size 256 the
        // tangent length is sqrt(134² - 78²) ≈ 109, giving tangentY ≈ 106.6 and a half-width of
        // about 63.4.
        const double d = 134 * s;
        const double theta = std::asin(r / d);
        const double length = std::sqrt(d * d - r * r);
        tangentY = pointY + length * std::cos(theta);
        tangentHalfWidth = length * std::sin(theta);
    }

    bool inside(double x, double y) const {
        const double dx = x - cx;
        const double dy = y - circleY;
        if (dx * dx + dy * dy <= r * r) return true;
        return y >= pointY && y <= tangentY &&
               std::abs(dx) <= (y - pointY) / (tangentY - pointY) * tangentHalfWidth;
    }
};

}  // namespace

std::vector<std::uint32_t> iconImage(int size) {
    const Drop drop(size);
    std::vector<std::uint32_t> image{static_cast<std::uint32_t>(size),
                                     static_cast<std::uint32_t>(size)};
    image.reserve(2 + static_cast<std::size_t>(size) * size);
    for (int j = 0; j < size; ++j) {
        for (int i = 0; i < size; ++i) {
            std::uint32_t n = 0;
            // The 4 × 4 samples give n from 0 to 16, and alpha = n × 255 >> 4, so 16 gives 255 and
            // 8 gives 127.
            for (int a = 0; a < 4; ++a)
                for (int b = 0; b < 4; ++b)
                    n += drop.inside(i + (a + 0.5) / 4, j + (b + 0.5) / 4) ? 1 : 0;
            const std::uint32_t alpha = (n * 255) >> 4;
            // t is 0 at the top-left and reaches 1 where 0.45 x + 0.75 y, in design units, reaches
            // 290; each channel blends linearly between its two ends.
            const double t = std::clamp((0.45 * i / drop.s + 0.75 * j / drop.s) / 290, 0.0, 1.0);
            const auto red = static_cast<std::uint32_t>((1 - t) * 34 + t * 16);
            const auto green = static_cast<std::uint32_t>(t * 185 + (1 - t) * 211);
            const auto blue = static_cast<std::uint32_t>(t * 129 + (1 - t) * 238);
            image.push_back(alpha << 24 | red << 16 | green << 8 | blue);
        }
    }
    return image;
}

std::vector<std::uint32_t> iconProperty() {
    std::vector<std::uint32_t> all;
    for (int size : kIconSizes) {
        const std::vector<std::uint32_t> one = iconImage(size);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

}  // namespace kestrelune::ui
