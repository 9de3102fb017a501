// The Presenter on lavapipe: an engine device made for presenting, windows
// of the test's own on the test X server, engine images with known pixels,
// and a guard that puts the device's function table back after a test
// replaced some of its entries.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/context_types.h"
#include "engine/device.h"
#include "layer/hook/surface_windows.h"

namespace kestrelune::layer::test {

// One per program, made with the present flag; never freed, so that it
// outlives every window and the X server's shutdown order does not matter.
quorvane::motion::Device& presentingDevice();

// A mapped top-level window on the test X server, on its own connection.
class TestWindow {
public:
    TestWindow(std::uint16_t width, std::uint16_t height);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    fg::NativeWindow native() const;
    void resize(std::uint16_t width, std::uint16_t height);
    // B, G, R, X bytes per pixel, row after row; empty when unreadable.
    std::vector<std::uint8_t> pixels(std::uint16_t width, std::uint16_t height) const;

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
};

// BGRA colour as it reads back from a 24-bit X window (alpha dropped).
struct Bgr {
    std::uint8_t b = 0, g = 0, r = 0;
    bool operator==(const Bgr& other) const { return b == other.b && g == other.g && r == other.r; }
};
Bgr pixelAt(const std::vector<std::uint8_t>& bgrx, std::uint32_t width, std::uint32_t x,
            std::uint32_t y);

// A B8G8R8A8_UNORM engine image filled with `bgra` (width x height pixels),
// left in VK_IMAGE_LAYOUT_GENERAL as engine images are.
class EngineImage {
public:
    EngineImage(quorvane::motion::Device& device, std::uint32_t width, std::uint32_t height,
                const std::vector<std::uint8_t>& bgra);
    ~EngineImage();
    EngineImage(const EngineImage&) = delete;
    EngineImage& operator=(const EngineImage&) = delete;
    quorvane::motion::Image image;

private:
    quorvane::motion::Device& device_;
};

// Four quadrants of distinct colours, the pattern every picture test shows.
std::vector<std::uint8_t> quadrants(std::uint32_t width, std::uint32_t height);
extern const Bgr kQuadrantColours[4];  // top left, top right, bottom left, bottom right

// A timeline semaphore on the device, destroyed with the object.
class Timeline {
public:
    explicit Timeline(quorvane::motion::Device& device);
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;
    std::uint64_t value() const;
    void signal(std::uint64_t value);
    // True once the value is reached within `milliseconds`.
    bool waitFor(std::uint64_t value, std::uint64_t milliseconds) const;
    VkSemaphore semaphore = VK_NULL_HANDLE;

private:
    quorvane::motion::Device& device_;
};

// Keeps the device's function table and flags as they were at construction
// and puts them back at destruction.
class TableGuard {
public:
    explicit TableGuard(quorvane::motion::Device& device);
    ~TableGuard();
    TableGuard(const TableGuard&) = delete;
    TableGuard& operator=(const TableGuard&) = delete;
    // The entries as they were: what replacements forward to.
    const quorvane::motion::FunctionTable& real() const { return saved_; }

private:
    quorvane::motion::Device& device_;
    quorvane::motion::FunctionTable saved_;
    bool canPresent_;
    bool presentTiming_;
};

// Skips without lavapipe; starts the test X server.
class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override;
    quorvane::motion::Device& device() { return presentingDevice(); }
};

// Waits until `check` holds, up to `milliseconds`; true when it did.
bool eventually(const std::function<bool()>& check, int milliseconds = 5000);

}  // namespace kestrelune::layer::test
