/*
 * Helpers shared by the Vulkan engine tests. sharedDevice builds at most one lavapipe Device per
 * mode on first use and keeps it until the program ends. texturedFrame makes synthetic RGBA frames
 * whose pattern can be shifted sideways, timelineValue reads a timeline semaphore's counter
 * through check, and EngineTest with modeName runs parameterized tests in both modes.
 */
#include "tests/engine/engine_fixture.h"
#include "engine/environment_writes.h"

#include <memory>

#include "tests/engine/lavapipe.h"
#include "tests/support/test_env.h"

namespace quorvane::motion::test {

Device& sharedDevice(bool compat) {
    static std::unique_ptr<Device> devices[2];
    // Slot 0 holds the normal device and slot 1 the compatibility device.
    std::unique_ptr<Device>& slot = devices[compat ? 1 : 0];
    if (!slot) {
        // The mode variable only matters while the Device is being built: an empty value selects
        // compatibility mode, and an absent variable selects normal mode.
        kestrelune::test::ScopedEnv mode("QUORVANE_MOTION_COMPAT",
                                         compat ? std::optional<std::string>("") : std::nullopt);
        DeviceOptions options;
        options.gpu = lavapipe().uuid;
        quorvane::motion::allowEnvironmentWrites();
        options.disableLayerEnv = "DISABLE_KESTRELUNE";
        slot = std::make_unique<Device>(options);
    }
    return *slot;
}

std::vector<uint8_t> texturedFrame(uint32_t width, uint32_t height, uint32_t shift) {
    std::vector<uint8_t> rgba(size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // u moves the pattern right: with width 8 and shift 3, x = 3 gets u = 8, which is what
            // x = 0 has at shift 0; the pixels at the left edge get values that no unshifted pixel
            // has, so the pattern does not wrap around.
            const uint32_t u = x + width - shift % width;
            uint8_t* p = &rgba[(size_t{y} * width + x) * 4];
            // Red is a gradient, green is an 8 by 8 checker of 220 and 30, blue is a product
            // pattern, and alpha is opaque.
            p[0] = static_cast<uint8_t>((u * 7 + y * 3) & 255);
            p[1] = static_cast<uint8_t>(((u / 8 + y / 8) & 1) ? 220 : 30);
            p[2] = static_cast<uint8_t>((u * y) & 255);
            p[3] = 255;
        }
    return rgba;
}

uint64_t timelineValue(Device& device, VkSemaphore semaphore) {
    uint64_t value = 0;
    // Any result other than VK_SUCCESS throws instead of returning a stale zero.
    check(device.vkGetSemaphoreCounterValue(device.device, semaphore, &value), "counter value");
    return value;
}

void EngineTest::SetUp() {
    if (lavapipe().uuid.empty()) GTEST_SKIP() << "lavapipe is not installed";
}

std::string modeName(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Compat" : "Normal";
}

}  // namespace quorvane::motion::test
