/*
 * Turns the desktop's Xft.dpi resource into a UI scale and logical lengths into pixels; "Xft.dpi:
 * 144" gives 1.5, so 1180 becomes 1770.
 */
#include "app/platform/window_size.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrelune::ui {

float scaleFromResources(const std::string& resources) {
    const std::size_t at = resources.find("Xft.dpi:");
    if (at == std::string::npos) return 1.0f;
    // strtod skips the whitespace after the colon; text that is not a number gives 0, so the scale
    // stays 1.
    const double dpi = std::strtod(resources.c_str() + at + 8, nullptr);
    if (!(dpi > 0)) return 1.0f;
    return static_cast<float>(std::clamp(dpi / kBaseDpi, 1.0, 3.0));
}

std::int32_t scaled(float scale, int logical) {
    return static_cast<std::int32_t>(std::lroundf(scale * static_cast<float>(logical)));
}

}  // namespace kestrelune::ui
