// Passing a command on to the next layer unchanged, with the answer for a
// handle the layer does not know and for a next layer without the command.
#pragma once

#include <vulkan/vulkan_core.h>

#include "layer/guard.h"
#include "layer/registries.h"

namespace kestrelune::layer {

// Forwards a command that returns a result: `unknown` for a handle of a
// device the layer does not know, `missing` when the next layer lacks it.
template <class Handle, class Pick, class... Args>
VkResult forwardResult(const char* entry, Handle handle, VkResult unknown, VkResult missing,
                       Pick pick, Args... args) {
    return guardedResult(entry, unknown, [&] {
        DeviceRecord* record = findDevice(handle);
        if (!record) return unknown;
        auto next = pick(*record);
        if (!next) return missing;
        return next(handle, args...);
    });
}

// Forwards a command without a result; nothing happens for an unknown
// device or a next layer without it.
template <class Handle, class Pick, class... Args>
void forwardVoid(const char* entry, Handle handle, Pick pick, Args... args) {
    guardedVoid(entry, [&] {
        DeviceRecord* record = findDevice(handle);
        if (!record) return;
        if (auto next = pick(*record)) next(handle, args...);
    });
}

template <class Pick, class... Args>
VkResult forwardSurface(const char* entry, VkPhysicalDevice physicalDevice, Pick pick,
                        Args... args) {
    return guardedResult(entry, VK_ERROR_INITIALIZATION_FAILED, [&] {
        InstanceRecord* record = findInstanceOfPhysicalDevice(physicalDevice);
        if (!record) return VK_ERROR_INITIALIZATION_FAILED;
        auto next = pick(*record);
        if (!next) return VK_ERROR_EXTENSION_NOT_PRESENT;
        return next(physicalDevice, args...);
    });
}

}  // namespace kestrelune::layer
