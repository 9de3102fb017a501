/*
 * Implements the swapchain commands that must tell the layer's remote swapchains apart from the
 * next layer's swapchains. Each entry finds the device record and looks the handle up in
 * remoteSwapchains under registryMutex, then releases the lock before calling anything. A remote
 * handle is answered by the layer itself, and any other handle goes to the next layer's command.
 * Image lists come from the remote object's virtual images or from an upscaler's game images.
 * Acquisition retries with short pauses under the present queue's mutex. Timing queries on remote
 * swapchains report empty results or a fixed refresh, and HDR metadata is filtered so only the
 * next layer's swapchains receive it.
 */
#include "layer/swapchain/swapchain_entry.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "layer/guard.h"
#include "layer/registries.h"
#include "layer/remote_swapchain.h"
#include "layer/swapchain/acquire_retry.h"
#include "layer/swapchain/image_list.h"
#include "layer/upscaler.h"

namespace kestrelune::layer {
namespace {

// A remote swapchain has no display of its own to report on: timing queries
// get a plain 60 Hz.
constexpr std::uint64_t kRemoteRefreshNs = 16666667;

// Between two attempts of an acquisition without a time limit, so that an
// answer of "not ready" does not spin a core.
constexpr auto kAcquirePause = std::chrono::milliseconds(1);

// An entry without an object counts as absent. Call with registryMutex held.
template <class Map>
auto* objectOf(const Map& map, VkSwapchainKHR swapchain) {
    auto it = map.find(swapchain);
    return it == map.end() ? nullptr : it->second.get();
}

// The device's record and the remote swapchain the handle names, if any.
struct Target {
    // Null for a device the layer does not know; answerOrForward then returns
    // VK_ERROR_DEVICE_LOST.
    DeviceRecord* record = nullptr;
    // Null for any handle not registered as remote, which means it belongs to the next layer.
    RemoteSwapchain* remote = nullptr;
};

// Null record for a device the layer does not know. registryMutex is
// released on return: nothing is called while it is held.
Target lookUp(VkDevice device, VkSwapchainKHR swapchain) {
    Target target;
    // The record is found before registryMutex is taken. Only the map lookup runs under the lock.
    target.record = findDevice(device);
    if (!target.record) return target;
    std::lock_guard lock(registryMutex());
    target.remote = objectOf(target.record->remoteSwapchains, swapchain);
    return target;
}

// The next layer's command of that name, asked anew on every call.
template <class Fn>
auto byName(const char* name) {
    // The lambda captures only the name and fetches the next layer's pointer through the record's
    // vkGetDeviceProcAddr on each call. A record without vkGetDeviceProcAddr yields null, which
    // answerOrForward turns into `missing`.
    return [name](const DeviceRecord& record, VkDevice device) -> Fn {
        if (!record.vkGetDeviceProcAddr) return nullptr;
        return reinterpret_cast<Fn>(record.vkGetDeviceProcAddr(device, name));
    };
}

// Answers for a remote swapchain with `answer`; passes every other handle on
// unchanged to the next layer's command that `pick` finds, or gives
// `missing` when it has none.
template <class Pick, class Answer, class... Args>
VkResult answerOrForward(const char* entry, VkDevice device, VkSwapchainKHR swapchain,
                         VkResult missing, Pick pick, Answer answer, Args... args) {
    // The order is fixed. An unknown device gives VK_ERROR_DEVICE_LOST. A remote handle is
    // answered without looking at the next layer. Only then is the next layer's command fetched
    // and called with `args` exactly as received.
    return guardedResult(entry, VK_ERROR_DEVICE_LOST, [&] {
        Target target = lookUp(device, swapchain);
        if (!target.record) return VK_ERROR_DEVICE_LOST;
        if (target.remote) return answer(*target.remote);
        auto next = pick(*target.record, device);
        // `missing` is VK_SUCCESS for the status, wait and release commands, and
        // VK_ERROR_EXTENSION_NOT_PRESENT for the timing and counter queries.
        if (!next) return missing;
        return next(device, args...);
    });
}

// One attempt: a remote swapchain hands out its image under the mutex of the
// queue its empty submission goes to, the queue the present hook serialises
// on; every other swapchain goes to `forward`.
template <class Forward>
VkResult acquireOnce(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout,
                     VkSemaphore semaphore, VkFence fence, std::uint32_t* imageIndex,
                     Forward forward) {
    // This does its own lookup instead of calling lookUp, because the queue must be read in the
    // same locked section as the map.
    DeviceRecord* record = findDevice(device);
    if (!record) return VK_ERROR_DEVICE_LOST;
    RemoteSwapchain* remote = nullptr;
    VkQueue queue = VK_NULL_HANDLE;
    {
        std::lock_guard lock(registryMutex());
        remote = objectOf(record->remoteSwapchains, swapchain);
        // The queue is the one the game last presented on, or the device's first queue before any
        // present.
        queue = record->lastPresentQueue ? record->lastPresentQueue : record->firstQueue;
    }
    if (!remote) return forward(*record);
    // Without either queue a remote swapchain has nowhere to submit, so this attempt reports
    // device lost.
    if (!queue) return VK_ERROR_DEVICE_LOST;
    // The queue mutex is taken only for remote swapchains. Forwarded acquisitions run without it.
    std::lock_guard lock(queueMutex(queue));
    return remote->acquireNextImage(timeout, semaphore, fence, imageIndex, queue);
}

// The queue mutex is let go between attempts, so a present on another thread
// can free the image this one waits for.
template <class Forward>
VkResult acquire(const char* entry, VkDevice device, VkSwapchainKHR swapchain,
                 std::uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                 std::uint32_t* imageIndex, Forward forward) {
    return guardedResult(entry, VK_ERROR_DEVICE_LOST, [&] {
        // Each turn repeats the whole lookup. acquireAgain decides from the timeout and the result
        // whether another attempt follows.
        for (;;) {
            VkResult result =
                acquireOnce(device, swapchain, timeout, semaphore, fence, imageIndex, forward);
            if (!acquireAgain(timeout, result)) return result;
            // The sleep comes after acquireOnce has returned, so no queue mutex is held during the
            // pause.
            std::this_thread::sleep_for(kAcquirePause);
        }
    });
}

}  // namespace

VkResult VKAPI_CALL vkGetSwapchainImagesKHR(VkDevice device, VkSwapchainKHR swapchain,
                                            uint32_t* count, VkImage* images) {
    return guardedResult("vkGetSwapchainImagesKHR", VK_ERROR_DEVICE_LOST, [&] {
        DeviceRecord* record = findDevice(device);
        if (!record) return VK_ERROR_DEVICE_LOST;
        // A unique_lock is used so that each branch can drop the lock before answerFromList or the
        // next layer runs.
        std::unique_lock lock(registryMutex());
        if (RemoteSwapchain* remote = objectOf(record->remoteSwapchains, swapchain)) {
            // The remote object's virtual image list is taken into a local vector under the lock.
            // answerFromList then fills `count` and `images` from that vector.
            const std::vector<VkImage> list = remote->virtualImages();
            lock.unlock();
            return answerFromList(list, count, images);
        }
        const Upscaler* upscaler = objectOf(record->upscalers, swapchain);
        // Upscaled swapchains answer with upscaler->gameImages() instead of the next layer's
        // images. The forwarding pointer is also read under the lock.
        PFN_vkGetSwapchainImagesKHR next = record->forwardGetSwapchainImagesKHR;
        lock.unlock();
        if (upscaler) return answerFromList(upscaler->gameImages(), count, images);
        // A record without a forwarding pointer reports the extension as absent.
        if (!next) return VK_ERROR_EXTENSION_NOT_PRESENT;
        return next(device, swapchain, count, images);
    });
}

VkResult VKAPI_CALL vkAcquireNextImageKHR(VkDevice device, VkSwapchainKHR swapchain,
                                          uint64_t timeout, VkSemaphore semaphore, VkFence fence,
                                          uint32_t* imageIndex) {
    return acquire("vkAcquireNextImageKHR", device, swapchain, timeout, semaphore, fence,
                   imageIndex, [&](const DeviceRecord& record) {
                       if (!record.vkAcquireNextImageKHR) return VK_ERROR_EXTENSION_NOT_PRESENT;
                       return record.vkAcquireNextImageKHR(device, swapchain, timeout, semaphore,
                                                           fence, imageIndex);
                   });
}

VkResult VKAPI_CALL vkAcquireNextImage2KHR(VkDevice device,
                                           const VkAcquireNextImageInfoKHR* acquireInfo,
                                           uint32_t* imageIndex) {
    // A null acquireInfo leaves `info` zeroed. The lookup then uses a null handle, falls through
    // to forwarding, and the next layer receives the game's null pointer unchanged.
    VkAcquireNextImageInfoKHR info{};
    if (acquireInfo) info = *acquireInfo;
    return acquire("vkAcquireNextImage2KHR", device, info.swapchain, info.timeout, info.semaphore,
                   info.fence, imageIndex, [&](const DeviceRecord& record) {
                       if (!record.vkAcquireNextImage2KHR) return VK_ERROR_EXTENSION_NOT_PRESENT;
                       // The game's original acquireInfo is forwarded, so chained structures reach
                       // the next layer. The copy only feeds the lookup and the remote path.
                       return record.vkAcquireNextImage2KHR(device, acquireInfo, imageIndex);
                   });
}

VkResult VKAPI_CALL vkGetSwapchainStatusKHR(VkDevice device, VkSwapchainKHR swapchain) {
    // For a swapchain of the next layer, a device without a status command reports success.
    return answerOrForward(
        "vkGetSwapchainStatusKHR", device, swapchain, VK_SUCCESS,
        [](const DeviceRecord& r, VkDevice) { return r.vkGetSwapchainStatusKHR; },
        [](RemoteSwapchain& remote) {
            // Once failed() is true the remote swapchain answers out-of-date, so the game rebuilds
            // it.
            return remote.failed() ? VK_ERROR_OUT_OF_DATE_KHR : VK_SUCCESS;
        },
        swapchain);
}

VkResult VKAPI_CALL vkWaitForPresentKHR(VkDevice device, VkSwapchainKHR swapchain,
                                        uint64_t presentId, uint64_t timeout) {
    // The remote object gets presentId and timeout directly. The forwarded call gets swapchain,
    // presentId and timeout after the device.
    return answerOrForward(
        "vkWaitForPresentKHR", device, swapchain, VK_SUCCESS,
        [](const DeviceRecord& r, VkDevice) { return r.vkWaitForPresentKHR; },
        [&](RemoteSwapchain& remote) { return remote.waitForPresent(presentId, timeout); },
        swapchain, presentId, timeout);
}

VkResult VKAPI_CALL vkWaitForPresent2KHR(VkDevice device, VkSwapchainKHR swapchain,
                                         const VkPresentWait2InfoKHR* waitInfo) {
    // The next layer's command is fetched by name through byName, not read from a record field.
    return answerOrForward(
        "vkWaitForPresent2KHR", device, swapchain, VK_SUCCESS,
        byName<PFN_vkWaitForPresent2KHR>("vkWaitForPresent2KHR"),
        [&](RemoteSwapchain& remote) {
            // With no wait info there is nothing to wait for, so the remote path returns success.
            if (!waitInfo) return VK_SUCCESS;
            return remote.waitForPresent(waitInfo->presentId, waitInfo->timeout);
        },
        swapchain, waitInfo);
}

VkResult VKAPI_CALL vkSetSwapchainPresentTimingQueueSizeEXT(VkDevice device,
                                                            VkSwapchainKHR swapchain,
                                                            uint32_t size) {
    // A remote swapchain accepts the queue size and ignores it.
    return answerOrForward(
        "vkSetSwapchainPresentTimingQueueSizeEXT", device, swapchain,
        VK_ERROR_EXTENSION_NOT_PRESENT,
        byName<PFN_vkSetSwapchainPresentTimingQueueSizeEXT>(
            "vkSetSwapchainPresentTimingQueueSizeEXT"),
        [](RemoteSwapchain&) { return VK_SUCCESS; }, swapchain, size);
}

VkResult VKAPI_CALL vkGetSwapchainTimingPropertiesEXT(VkDevice device, VkSwapchainKHR swapchain,
                                                      VkSwapchainTimingPropertiesEXT* properties,
                                                      uint64_t* counter) {
    return answerOrForward(
        "vkGetSwapchainTimingPropertiesEXT", device, swapchain, VK_ERROR_EXTENSION_NOT_PRESENT,
        byName<PFN_vkGetSwapchainTimingPropertiesEXT>("vkGetSwapchainTimingPropertiesEXT"),
        [&](RemoteSwapchain&) {
            // A remote swapchain reports zero refresh duration, zero interval and a zero counter.
            // Null outputs are skipped.
            if (properties) {
                properties->refreshDuration = 0;
                properties->refreshInterval = 0;
            }
            if (counter) *counter = 0;
            return VK_SUCCESS;
        },
        swapchain, properties, counter);
}

VkResult VKAPI_CALL vkGetSwapchainTimeDomainPropertiesEXT(
    VkDevice device, VkSwapchainKHR swapchain, VkSwapchainTimeDomainPropertiesEXT* properties,
    uint64_t* counter) {
    return answerOrForward(
        "vkGetSwapchainTimeDomainPropertiesEXT", device, swapchain, VK_ERROR_EXTENSION_NOT_PRESENT,
        byName<PFN_vkGetSwapchainTimeDomainPropertiesEXT>("vkGetSwapchainTimeDomainPropertiesEXT"),
        [&](RemoteSwapchain&) {
            // No time domains are reported for a remote swapchain.
            if (properties) properties->timeDomainCount = 0;
            if (counter) *counter = 0;
            return VK_SUCCESS;
        },
        swapchain, properties, counter);
}

VkResult VKAPI_CALL
vkGetPastPresentationTimingEXT(VkDevice device, const VkPastPresentationTimingInfoEXT* timingInfo,
                               VkPastPresentationTimingPropertiesEXT* timingProperties) {
    // A null timingInfo gives a null handle, so the call is forwarded with the game's pointers
    // unchanged.
    const VkSwapchainKHR swapchain = timingInfo ? timingInfo->swapchain : VK_NULL_HANDLE;
    return answerOrForward(
        "vkGetPastPresentationTimingEXT", device, swapchain, VK_ERROR_EXTENSION_NOT_PRESENT,
        byName<PFN_vkGetPastPresentationTimingEXT>("vkGetPastPresentationTimingEXT"),
        [&](RemoteSwapchain&) {
            // A remote swapchain has no past presentation timings to report.
            if (timingProperties) timingProperties->presentationTimingCount = 0;
            return VK_SUCCESS;
        },
        timingInfo, timingProperties);
}

VkResult VKAPI_CALL vkGetRefreshCycleDurationGOOGLE(VkDevice device, VkSwapchainKHR swapchain,
                                                    VkRefreshCycleDurationGOOGLE* properties) {
    return answerOrForward(
        "vkGetRefreshCycleDurationGOOGLE", device, swapchain, VK_ERROR_EXTENSION_NOT_PRESENT,
        byName<PFN_vkGetRefreshCycleDurationGOOGLE>("vkGetRefreshCycleDurationGOOGLE"),
        [&](RemoteSwapchain&) {
            // The value is kRemoteRefreshNs, 1e9 / 60 rounded to 16666667 ns.
            if (properties) properties->refreshDuration = kRemoteRefreshNs;
            return VK_SUCCESS;
        },
        swapchain, properties);
}

VkResult VKAPI_CALL vkGetPastPresentationTimingGOOGLE(VkDevice device, VkSwapchainKHR swapchain,
                                                      uint32_t* count,
                                                      VkPastPresentationTimingGOOGLE* timings) {
    return answerOrForward(
        "vkGetPastPresentationTimingGOOGLE", device, swapchain, VK_ERROR_EXTENSION_NOT_PRESENT,
        byName<PFN_vkGetPastPresentationTimingGOOGLE>("vkGetPastPresentationTimingGOOGLE"),
        [&](RemoteSwapchain&) {
            // Only the count is set to zero and `timings` is never written, so both the size query
            // and the fill call see an empty list.
            if (count) *count = 0;
            return VK_SUCCESS;
        },
        swapchain, count, timings);
}

VkResult VKAPI_CALL vkGetSwapchainCounterEXT(VkDevice device, VkSwapchainKHR swapchain,
                                             VkSurfaceCounterFlagBitsEXT counter, uint64_t* value) {
    return answerOrForward(
        "vkGetSwapchainCounterEXT", device, swapchain, VK_ERROR_EXTENSION_NOT_PRESENT,
        byName<PFN_vkGetSwapchainCounterEXT>("vkGetSwapchainCounterEXT"),
        [&](RemoteSwapchain&) {
            // The counter value is zero whichever counter was asked for.
            if (value) *value = 0;
            return VK_SUCCESS;
        },
        swapchain, counter, value);
}

VkResult VKAPI_CALL
vkReleaseSwapchainImagesEXT(VkDevice device, const VkReleaseSwapchainImagesInfoEXT* releaseInfo) {
    const VkSwapchainKHR swapchain = releaseInfo ? releaseInfo->swapchain : VK_NULL_HANDLE;
    return answerOrForward(
        "vkReleaseSwapchainImagesEXT", device, swapchain, VK_SUCCESS,
        [](const DeviceRecord& r, VkDevice) { return r.vkReleaseSwapchainImagesEXT; },
        [&](RemoteSwapchain& remote) {
            // This path runs only when the handle read from releaseInfo matched a registered
            // remote swapchain, so releaseInfo is non-null here.
            remote.releaseImages(releaseInfo->pImageIndices, releaseInfo->imageIndexCount);
            return VK_SUCCESS;
        },
        releaseInfo);
}

void VKAPI_CALL vkSetHdrMetadataEXT(VkDevice device, uint32_t swapchainCount,
                                    const VkSwapchainKHR* swapchains,
                                    const VkHdrMetadataEXT* metadata) {
    guardedVoid("vkSetHdrMetadataEXT", [&] {
        DeviceRecord* record = findDevice(device);
        // With no device record or no next-layer command, the call is dropped for every swapchain,
        // remote or not.
        if (!record || !record->vkSetHdrMetadataEXT) return;
        // Remote swapchains show on another GPU that is not told about the
        // game's HDR metadata; theirs is dropped.
        std::vector<VkSwapchainKHR> keptSwapchains;
        std::vector<VkHdrMetadataEXT> keptMetadata;
        {
            std::lock_guard lock(registryMutex());
            // Swapchains and metadata stay paired by index. With three swapchains where the second
            // is remote, entries 0 and 2 are forwarded as a list of two.
            for (uint32_t i = 0; i < swapchainCount; ++i) {
                if (objectOf(record->remoteSwapchains, swapchains[i])) continue;
                keptSwapchains.push_back(swapchains[i]);
                keptMetadata.push_back(metadata[i]);
            }
        }
        // When every swapchain is remote, the next layer is not called with an empty list.
        if (keptSwapchains.empty()) return;
        record->vkSetHdrMetadataEXT(device, static_cast<uint32_t>(keptSwapchains.size()),
                                    keptSwapchains.data(), keptMetadata.data());
    });
}

}  // namespace kestrelune::layer
