// Scripted stand-ins for the objects a device record owns per swapchain, so
// the present hook and the swapchain commands can be driven without a GPU.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "layer/generator.h"
#include "layer/present_failure.h"
#include "layer/remote_swapchain.h"
#include "layer/upscaler.h"

namespace kestrelune::layer::test {

// Presents the real frame through `next` unless `failure` is set, in which
// case it throws that (after presenting, for realFramePresented).
class GeneratorDouble : public Generator {
public:
    // The call is counted and its family recorded before anything can throw, so a test sees both
    // even for a failing present.
    VkResult present(VkQueue queue, std::uint32_t queueFamily, const VkPresentInfoKHR* info,
                     PFN_vkQueuePresentKHR next) override {
        ++presents;
        lastFamily = queueFamily;
        if (onPresent) onPresent();
        // With progress realFramePresented, the real frame reaches `next` first and the thrown
        // failure carries that call's result. Any other progress throws before presenting.
        if (failure && failure->progress == PresentProgress::realFramePresented) {
            VkResult result = next(queue, info);
            throw PresentFailure(failure->what(), failure->progress, result);
        }
        if (failure) throw *failure;
        // Throws a std::runtime_error rather than a PresentFailure, so the caller's handling of
        // other exception types can be driven.
        if (plainFailure) throw std::runtime_error(*plainFailure);
        VkResult result = next(queue, info);
        // Only a present that returns normally advances the stats: one real frame, plus
        // generatedPerPresent generated frames.
        ++block.realFrames;
        block.generatedShown += generatedPerPresent;
        return result;
    }
    const GeneratorStats& stats() const override { return block; }

    // Returned by stats(); tests may also preset or inspect it directly.
    GeneratorStats block;
    std::uint64_t generatedPerPresent = 1;
    std::optional<PresentFailure> failure;
    std::optional<std::string> plainFailure;  // a std::runtime_error
    int presents = 0;
    // Family of the latest present; it keeps this initial value until the first call.
    std::uint32_t lastFamily = 0xFFFFFFFF;
    std::function<void()> onDestroy;
    // Runs first in each present, where the caller's locks are held.
    std::function<void()> onPresent;
    // onDestroy lets a test observe the moment the owner releases the double.
    ~GeneratorDouble() override {
        if (onDestroy) onDestroy();
    }
};

class UpscalerDouble : public Upscaler {
public:
    // Records the image and the wait semaphores before a scripted failure can throw. On success it
    // returns `done`, a fixed handle tests can look for later.
    VkSemaphore record(VkQueue, std::uint32_t, std::uint32_t imageIndex,
                       const VkSemaphore* waitSemaphores, std::uint32_t waitCount) override {
        ++records;
        lastImage = imageIndex;
        lastWaits.assign(waitSemaphores, waitSemaphores + waitCount);
        if (failure) throw *failure;
        return done;
    }
    const std::vector<VkImage>& gameImages() const override { return images; }

    std::vector<VkImage> images;
    // A made-up non-null handle that this double never hands to Vulkan itself; tests only compare
    // against it.
    VkSemaphore done = reinterpret_cast<VkSemaphore>(std::uintptr_t{0xD0});
    std::optional<PresentFailure> failure;
    int records = 0;
    std::uint32_t lastImage = 0xFFFFFFFF;
    std::vector<VkSemaphore> lastWaits;
    std::function<void()> onDestroy;
    ~UpscalerDouble() override {
        if (onDestroy) onDestroy();
    }
};

class RemoteDouble : public RemoteSwapchain {
public:
    VkResult acquireNextImage(std::uint64_t timeout, VkSemaphore, VkFence,
                              std::uint32_t* imageIndex, VkQueue queue) override {
        ++acquires;
        lastTimeout = timeout;
        lastQueue = queue;
        if (onAcquire) onAcquire();
        *imageIndex = 0;
        // Every call reports image 0. Scripted results are used in order, one per call, and
        // VK_SUCCESS follows once the list is empty. Example: {VK_SUBOPTIMAL_KHR} gives suboptimal
        // on the first acquire and success afterwards.
        if (acquireResults.empty()) return VK_SUCCESS;
        VkResult result = acquireResults.front();
        acquireResults.erase(acquireResults.begin());
        return result;
    }
    VkResult waitForPresent(std::uint64_t presentId, std::uint64_t timeout) override {
        // Logs each (presentId, timeout) pair in call order and returns the single scripted
        // waitResult.
        waits.emplace_back(presentId, timeout);
        return waitResult;
    }
    RemotePresent present(VkQueue, std::uint32_t queueFamily, const VkPresentInfoKHR*) override {
        ++presents;
        lastFamily = queueFamily;
        // A failed remote reports VK_ERROR_OUT_OF_DATE_KHR with false, and shown() stops growing.
        if (isFailed) return {VK_ERROR_OUT_OF_DATE_KHR, false};
        // Each successful present raises shown() by generatedPerPresent; example: three presents
        // at 2 give 6.
        shownCount += generatedPerPresent;
        return {VK_SUCCESS, true};
    }
    void retire() override {
        ++retired;
        // Runs after the count is raised, so onRetire sees the new total.
        if (onRetire) onRetire();
    }
    void releaseImages(const std::uint32_t* indices, std::uint32_t count) override {
        // Appends, so repeated releases of the same index appear more than once, in call order.
        released.insert(released.end(), indices, indices + count);
    }
    const std::vector<VkImage>& virtualImages() const override { return images; }
    bool failed() const override { return isFailed; }
    std::string error() const override { return errorText; }
    std::uint64_t shown() const override { return shownCount; }
    // Returns the scripted pacing unchanged on every call.
    RemotePacing pacing() override { return pacingState; }

    std::vector<VkImage> images;
    std::vector<VkResult> acquireResults;  // then VK_SUCCESS
    VkResult waitResult = VK_SUCCESS;
    bool isFailed = false;
    std::string errorText;
    std::uint64_t shownCount = 0;
    std::uint64_t generatedPerPresent = 1;
    RemotePacing pacingState;
    int acquires = 0, presents = 0, retired = 0;
    std::uint64_t lastTimeout = 0;
    VkQueue lastQueue = VK_NULL_HANDLE;
    std::uint32_t lastFamily = 0xFFFFFFFF;
    // Each entry is one waitForPresent call as (presentId, timeout).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> waits;
    std::vector<std::uint32_t> released;
    // Runs inside each acquisition, where the caller's locks are held.
    std::function<void()> onAcquire;
    std::function<void()> onRetire;
    std::function<void()> onDestroy;
    ~RemoteDouble() override {
        if (onDestroy) onDestroy();
    }
};

}  // namespace kestrelune::layer::test
