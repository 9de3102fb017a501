/*
 * Builds the upscaler of a new swapchain, stores it under the swapchain handle in the device
 * record while the registry mutex is held, and logs the sizes. Any exception while doing so
 * becomes a false return with its text in `note` and the log.
 */
#include "layer/upscale/upscale_start.h"

#include <exception>
#include <mutex>
#include <utility>

#include "layer/log.h"
#include "layer/registries.h"
#include "layer/upscale/swapchain_upscaler.h"
#include "layer/upscale/upscale_plan.h"

namespace kestrelune::layer {

bool startUpscaling(DeviceRecord& record, VkSwapchainKHR swapchain,
                    const VkSwapchainCreateInfoKHR& gameInfo, VkExtent2D outputExtent,
                    const config::Profile& profile, std::string& note) {
    // Declared outside the try block, so the upscaler it receives outlives the lock_guard and is
    // destroyed only after the mutex is released.
    Owned<Upscaler> replaced;
    try {
        Owned<Upscaler> upscaler =
            buildUpscaler(profile.sharpness, record.gameDevice.get(), swapchain, gameInfo,
                          outputExtent, profile.scaling);
        std::lock_guard lock(registryMutex());
        // Whatever was already stored under the same handle is moved into `replaced` as the new
        // upscaler takes its place.
        replaced = std::exchange(record.upscalers[swapchain], std::move(upscaler));
        log("upscaling %ux%u -> %ux%u (%s)", gameInfo.imageExtent.width,
            gameInfo.imageExtent.height, outputExtent.width, outputExtent.height,
            scalingWord(profile.scaling));
    } catch (const std::exception& e) {
        note = std::string("upscaling could not start: ") + e.what();
        log("%s", note.c_str());
        return false;
    }
    // A driver that reused a handle leaves an upscaler behind; it goes
    // without the registry lock held.
    replaced.reset();
    return true;
}

}  // namespace kestrelune::layer
