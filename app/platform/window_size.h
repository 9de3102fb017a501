// The window's scale and sizes, from the X resources the desktop publishes.
#pragma once

#include <cstdint>
#include <string>

namespace kestrelune::ui {

inline constexpr int kWindowWidth = 1180;
inline constexpr int kWindowHeight = 800;
inline constexpr int kMinWindowWidth = 960;
inline constexpr int kMinWindowHeight = 640;
// The Xft.dpi value at which the UI is drawn at scale 1.
inline constexpr double kBaseDpi = 96.0;

// The UI scale from the RESOURCE_MANAGER text: the first "Xft.dpi:" value
// divided by 96, clamped to 1..3; 1 without a positive value.
float scaleFromResources(const std::string& resources);

// A logical length at the scale, in pixels.
std::int32_t scaled(float scale, int logical);

}  // namespace kestrelune::ui
