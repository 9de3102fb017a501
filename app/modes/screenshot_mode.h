// Screenshot mode: every page drawn offscreen and written as a PNG file,
// without a display.
#pragma once

#include <string>

namespace kestrelune::ui {

struct ScreenshotSize {
    int width;
    int height;
};

// The default screenshot size is the window's logical size.
inline constexpr ScreenshotSize kDefaultScreenshotSize = {1180, 800};

// Reads "WIDTHxHEIGHT" (a null text gives the default; a field that does
// not parse keeps its default). Throws std::runtime_error when a side is
// outside 1..16384.
ScreenshotSize parseScreenshotSize(const char* text);

// Draws the pages into `directory` (created with its parents) as
// page-0.png to page-3.png and page-1-game.png. Throws std::exception on
// any failure, after releasing what it built.
void runScreenshotMode(const std::string& directory, const char* sizeText);

}  // namespace kestrelune::ui
