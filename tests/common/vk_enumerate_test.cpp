// Count-then-array queries against a scripted list: the answers of the count
// call and the fill call are set per call, as a driver whose list changes in
// between would give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/vk_enumerate.h"

namespace kestrelune {
namespace {

// One answer of the scripted function: the length of the list at that
// moment and an error to answer instead.
struct Answer {
    std::uint32_t size = 0;
    VkResult countResult = VK_SUCCESS;
    VkResult fillResult = VK_SUCCESS;  // used only when the list fits
};

// A list of 100, 101, ... whose length follows `answers`, one per call (the
// last one repeats). Behaves as the Vulkan rules say: a fill call
// writes at most *count items, sets *count to the number written and says
// VK_INCOMPLETE when that is fewer than the list holds.
struct ScriptedList {
    std::vector<Answer> answers;
    std::size_t calls = 0;
    std::uint32_t handle = 0;  // the first argument, checked to be passed on

    const Answer& now() const { return answers[std::min(calls, answers.size() - 1)]; }

    VkResult operator()(std::uint32_t passedHandle, std::uint32_t* count, int* items) {
        handle = passedHandle;
        const Answer answer = now();
        ++calls;
        if (!items) {
            if (answer.countResult != VK_SUCCESS) return answer.countResult;
            *count = answer.size;
            return VK_SUCCESS;
        }
        const std::uint32_t written = std::min(*count, answer.size);
        for (std::uint32_t i = 0; i < written; ++i)
            items[i] = static_cast<int>(100 + i);
        *count = written;
        if (written < answer.size) return VK_INCOMPLETE;
        return answer.fillResult;
    }
};

std::vector<int> upTo(int n) {
    std::vector<int> list;
    for (int i = 0; i < n; ++i)
        list.push_back(100 + i);
    return list;
}

TEST(EnumerateVulkan, FollowsTheListBetweenCalls) {
    struct Row {
        std::string name;
        std::vector<Answer> answers;
        std::vector<int> expected;
        std::size_t calls;
    };
    const std::vector<Row> rows = {
        {"steady list", {{3}}, upTo(3), 2},
        {"empty list asks once", {{0}}, {}, 1},
        {"shrinks before the fill: only what was written", {{4}, {2}}, upTo(2), 2},
        {"grows before the fill: asked again", {{3}, {5}}, upTo(5), 4},
        {"grows twice, then settles", {{1}, {2}, {2}, {6}}, upTo(6), 6},
        {"keeps growing: given up", {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}}, {}, 8},
        {"count call fails", {{3, VK_ERROR_OUT_OF_HOST_MEMORY}}, {}, 1},
        {"fill call fails", {{3, VK_SUCCESS, VK_ERROR_INITIALIZATION_FAILED}}, {}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedList list{row.answers};
        const std::vector<int> got = enumerateVulkan<int>(std::ref(list), 7u);
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(list.calls, row.calls);
        EXPECT_EQ(list.handle, 7u);
    }
}

// vkGetPhysicalDeviceQueueFamilyProperties answers nothing: one pair of
// calls, and a list that shrank in between keeps only what was written.
TEST(EnumerateVulkan, CallWithoutResultIsAskedOnce) {
    std::uint32_t sizes[] = {4, 2};
    int calls = 0;
    auto families = [&](std::uint32_t* count, int* items) {
        const std::uint32_t size = sizes[calls++ == 0 ? 0 : 1];
        if (!items) {
            *count = size;
            return;
        }
        *count = std::min(*count, size);
        for (std::uint32_t i = 0; i < *count; ++i)
            items[i] = static_cast<int>(100 + i);
    };
    EXPECT_EQ(enumerateVulkan<int>(families), upTo(2));
    EXPECT_EQ(calls, 2);
}

// The layer and the engine pass functions of their own tables, with the
// Vulkan calling convention and a null layer name among the arguments.
VkResult VKAPI_CALL twoExtensions(const char* layer, std::uint32_t* count,
                                  VkExtensionProperties* items) {
    if (layer) return VK_ERROR_LAYER_NOT_PRESENT;
    if (!items) {
        *count = 2;
        return VK_SUCCESS;
    }
    const std::uint32_t written = std::min<std::uint32_t>(*count, 2);
    for (std::uint32_t i = 0; i < written; ++i)
        items[i].specVersion = i + 1;
    *count = written;
    return written < 2 ? VK_INCOMPLETE : VK_SUCCESS;
}

TEST(EnumerateVulkan, TakesAVulkanFunctionPointer) {
    PFN_vkEnumerateInstanceExtensionProperties enumerate = twoExtensions;
    const auto extensions = enumerateVulkan<VkExtensionProperties>(enumerate, nullptr);
    ASSERT_EQ(extensions.size(), 2u);
    EXPECT_EQ(extensions[1].specVersion, 2u);
}

}  // namespace
}  // namespace kestrelune
