// The Vulkan loader's layer interface as this layer uses it: the negotiation
// record and the link records the loader chains into instance and device
// creation. The layouts are the loader's ABI; the names are ours.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

namespace kestrelune::layer {

using PFN_GetPhysicalDeviceProcAddr = PFN_vkVoidFunction(VKAPI_PTR*)(VkInstance instance,
                                                                     const char* name);
using PFN_SetDeviceLoaderData = VkResult(VKAPI_PTR*)(VkDevice device, void* object);

enum NegotiateLayerStructType : int {
    kNegotiateUninitialized = 0,
    kNegotiateInterfaceStruct = 1,
};

struct NegotiateLayerInterface {
    NegotiateLayerStructType sType;
    void* pNext;
    std::uint32_t loaderLayerInterfaceVersion;
    PFN_vkGetInstanceProcAddr pfnGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr pfnGetDeviceProcAddr;
    PFN_GetPhysicalDeviceProcAddr pfnGetPhysicalDeviceProcAddr;
};

// The highest loader interface version this layer speaks.
inline constexpr std::uint32_t kLayerInterfaceVersion = 2;

// What a link record in a creation chain carries.
enum LayerFunction : int {
    kLayerLinkInfo = 0,
    kLoaderDataCallback = 1,
};

struct LayerInstanceLink {
    LayerInstanceLink* pNext;
    PFN_vkGetInstanceProcAddr pfnNextGetInstanceProcAddr;
    PFN_GetPhysicalDeviceProcAddr pfnNextGetPhysicalDeviceProcAddr;
};

// Structure type VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO (47).
struct LayerInstanceCreateInfo {
    VkStructureType sType;
    const void* pNext;
    LayerFunction function;
    union {
        LayerInstanceLink* pLayerInfo;
        void* reserved[2];
    } u;
};

struct LayerDeviceLink {
    LayerDeviceLink* pNext;
    PFN_vkGetInstanceProcAddr pfnNextGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr pfnNextGetDeviceProcAddr;
};

// Structure type VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO (48).
struct LayerDeviceCreateInfo {
    VkStructureType sType;
    const void* pNext;
    LayerFunction function;
    union {
        LayerDeviceLink* pLayerInfo;
        PFN_SetDeviceLoaderData pfnSetDeviceLoaderData;
    } u;
};

// The first link record of `type` with `function` in a creation chain, or
// null. The loader owns these records; a layer may advance their links.
template <class Record>
Record* findLinkRecord(const void* chain, VkStructureType type, LayerFunction function) {
    for (auto* node = static_cast<const VkBaseInStructure*>(chain); node; node = node->pNext) {
        if (node->sType != type) continue;
        auto* record = reinterpret_cast<Record*>(const_cast<VkBaseInStructure*>(node));
        if (record->function == function) return record;
    }
    return nullptr;
}

// The loader's dispatch-table pointer stored at the start of every
// dispatchable handle; a device, its queues and command buffers share it.
template <class Handle>
void* dispatchKey(Handle handle) {
    return handle ? *reinterpret_cast<void**>(handle) : nullptr;
}

}  // namespace kestrelune::layer
