// Host signals of a timeline go out only when they move it forward.
#include "engine/timeline_raise.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvane::motion {
namespace {

// The timeline the fake driver functions act on.
std::uint64_t g_current = 0;
// Status that fakeCounter returns. It still writes g_current, so a failed read also hands back a
// value.
VkResult g_readResult = VK_SUCCESS;
VkResult g_signalResult = VK_SUCCESS;
// Every value the code under test asked to signal, in order, so a case can assert that no signal
// was sent.
std::vector<std::uint64_t> g_signalled;

VKAPI_ATTR VkResult VKAPI_CALL fakeCounter(VkDevice, VkSemaphore, uint64_t* value) {
    *value = g_current;
    return g_readResult;
}

// Records the request before returning the chosen status, so a failing signal still shows as
// attempted.
VKAPI_ATTR VkResult VKAPI_CALL fakeSignal(VkDevice, const VkSemaphoreSignalInfo* info) {
    g_signalled.push_back(info->value);
    return g_signalResult;
}

TEST(TimelineRaise, SignalsOnlyAValueAboveTheCurrentOne) {
    struct Case {
        const char* what;
        std::uint64_t current;
        VkResult read;
        VkResult signal;
        std::uint64_t value;
        std::vector<std::uint64_t> signalled;
        VkResult result;
    };
    // Only a value strictly above the current one is signalled. A read failure stops the signal
    // and is returned as is. A signal failure is returned after the attempt.
    const Case cases[] = {
        {"above", 5, VK_SUCCESS, VK_SUCCESS, 6, {6}, VK_SUCCESS},
        {"equal", 5, VK_SUCCESS, VK_SUCCESS, 5, {}, VK_SUCCESS},
        {"below", 9, VK_SUCCESS, VK_SUCCESS, 4, {}, VK_SUCCESS},
        {"the read fails (lost device)",
         0,
         VK_ERROR_DEVICE_LOST,
         VK_SUCCESS,
         6,
         {},
         VK_ERROR_DEVICE_LOST},
        {"the signal fails", 0, VK_SUCCESS, VK_ERROR_DEVICE_LOST, 1, {1}, VK_ERROR_DEVICE_LOST},
    };
    // Resets all the fake state for each case, so results from earlier cases cannot leak into
    // later ones.
    for (const Case& c : cases) {
        g_current = c.current;
        g_readResult = c.read;
        g_signalResult = c.signal;
        g_signalled.clear();
        EXPECT_EQ(raiseTimeline(VK_NULL_HANDLE, fakeCounter, fakeSignal, VK_NULL_HANDLE, c.value),
                  c.result)
            << c.what;
        EXPECT_EQ(g_signalled, c.signalled) << c.what;
    }
    g_signalled.clear();
    // With no counter-reading function, the call must fail with VK_ERROR_EXTENSION_NOT_PRESENT and
    // send no signal.
    EXPECT_EQ(raiseTimeline(VK_NULL_HANDLE, nullptr, fakeSignal, VK_NULL_HANDLE, 1),
              VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_TRUE(g_signalled.empty());
}

}  // namespace
}  // namespace quorvane::motion
