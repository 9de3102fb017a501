#include <mutex>
#include <utility>

#include "layer/guard.h"
#include "layer/registries.h"
#include "layer/remote_swapchain.h"
#include "layer/swapchain/swapchain_entry.h"

namespace kestrelune::layer {

namespace {

template <class Map>
typename Map::mapped_type takeOut(Map& map, VkSwapchainKHR swapchain) {
    if (auto node = map.extract(swapchain)) return std::move(node.mapped());
    return {};
}

void destroySwapchain(VkDevice device, VkSwapchainKHR swapchain,
                      const VkAllocationCallbacks* allocator) {
    DeviceRecord* record = nullptr;
    Owned<RemoteSwapchain> remote;
    {
        std::lock_guard lock(registryMutex());
        record = deviceRecordLocked(dispatchKey(device));
        if (!record) return;
        record->swapchainStats.erase(swapchain);
        remote = takeOut(record->remoteSwapchains, swapchain);
    }
    // The layer's own swapchain has nothing behind it in the next layer.
    // Objects are destroyed with no lock held: their destructors wait for
    // the GPU and join threads.
    if (remote) return;

    Owned<Generator> generator;
    Owned<Upscaler> upscaler;
    Owned<ClipRecorder> recorder;
    {
        std::lock_guard lock(registryMutex());
        generator = takeOut(record->generators, swapchain);
    }
    {
        std::lock_guard lock(registryMutex());
        upscaler = takeOut(record->upscalers, swapchain);
    }
    {
        std::lock_guard lock(registryMutex());
        recorder = takeOut(record->recorders, swapchain);
        // A later swapchain that gets the same handle value may record again.
        record->recordingRefused.erase(swapchain);
    }
    // They still use the swapchain's images, so they go before it does.
    generator.reset();
    upscaler.reset();
    recorder.reset();
    if (record->vkDestroySwapchainKHR) record->vkDestroySwapchainKHR(device, swapchain, allocator);
}

}  // namespace

void VKAPI_CALL vkDestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                      const VkAllocationCallbacks* allocator) {
    guardedVoid("vkDestroySwapchainKHR", [&] { destroySwapchain(device, swapchain, allocator); });
}

}  // namespace kestrelune::layer
