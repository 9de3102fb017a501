// What the answers to the acquires and presents of generated frames mean,
// alike for both generators that show them on the game's swapchain.
#include "layer/game_side/acquire_step.h"

#include <gtest/gtest.h>

#include "layer/present_results.h"

namespace kestrelune::layer {
namespace {

TEST(AcquireRule, AcquireAndPresentResults) {
    struct Case {
        VkResult result;
        AcquireStep step;
        bool shown;
    };
    const Case cases[] = {
        {VK_SUCCESS, AcquireStep::copy, true},
        {VK_SUBOPTIMAL_KHR, AcquireStep::copy, true},
        {VK_TIMEOUT, AcquireStep::skip, false},
        {VK_NOT_READY, AcquireStep::skip, false},
        {VK_ERROR_OUT_OF_DATE_KHR, AcquireStep::stop, false},
        {VK_ERROR_SURFACE_LOST_KHR, AcquireStep::stop, false},
        {VK_ERROR_DEVICE_LOST, AcquireStep::stop, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(acquireStep(c.result), c.step) << c.result;
        EXPECT_EQ(presentShown(c.result), c.shown) << c.result;
    }
}

}  // namespace
}  // namespace kestrelune::layer
