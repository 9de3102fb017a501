/*
 * Holds the table of Vulkan commands the layer answers itself, as two static arrays of rows (name,
 * optional alias, function, level, requirement), and resolves names against it. findRow searches
 * the main group and reaches the depth group only while depthTrackingEnabled() holds. Both lookup
 * functions first find a row, then ask answer() whether the instance or device set the row's level
 * selects meets its requirement. Names outside the table are forwarded to the next layer's lookup,
 * read from the instance or device record. Every registry read holds registryMutex and copies what
 * it needs before the lock drops.
 */
#include "layer/command_table.h"

#include <array>
#include <cstring>
#include <mutex>
#include <optional>

#include "layer/depth/depth_hooks.h"
#include "layer/device_entry.h"
#include "layer/dispatch_table.h"
#include "layer/enabled_api.h"
#include "layer/environment.h"
#include "layer/guard.h"
#include "layer/hook/surface_windows.h"
#include "layer/instance.h"
#include "layer/queue.h"
#include "layer/registries.h"
#include "layer/swapchain/surface_capabilities.h"
#include "layer/swapchain/swapchain_entry.h"

namespace kestrelune::layer {

namespace {

// Whose enabled set decides whether a row is answered.
enum class Level { instance, device };

// One command the layer answers; findIn matches its name or alias, and answer() judges both
// against the same requirement.
struct HookRow {
    const char* name;
    // appendNames lists it right after the name, and findIn returns this row for it.
    const char* alias;  // a second name answered by the same function, or null
    PFN_vkVoidFunction function;
    // Selects which enabled set answer() checks: instance rows use the instance's set, device rows
    // the device's.
    Level level = Level::device;
    // Rows listed without a requirement keep this default value, which is what requirementMet
    // receives for them.
    Requirement needs{};  // what the game must have enabled for either name
};

// Only the version slot is set; no extension name is given.
constexpr Requirement core(std::uint32_t version) {
    return {version, nullptr, nullptr};
}
// Puts kNotCore in the version slot beside the extension name.
constexpr Requirement extension(const char* name) {
    return {kNotCore, name, nullptr};
}
// Fills both the version slot and the extension name, for commands that are core from a version
// and also come with an extension.
constexpr Requirement coreOrExtension(std::uint32_t version, const char* name) {
    return {version, name, nullptr};
}

// Adds kSwapchain as the second extension on top of an existing requirement.
// vkAcquireNextImage2KHR uses it: device group through version or extension, and swapchain as
// well.
constexpr Requirement withSwapchain(Requirement requirement) {
    requirement.alsoExtension = kSwapchain;
    return requirement;
}

constexpr const char* kDisplayTiming = "VK_GOOGLE_display_timing";
constexpr const char* kSynchronization2 = "VK_KHR_synchronization2";
constexpr const char* kRenderPass2 = "VK_KHR_create_renderpass2";

// Turns a typed hook into the generic pointer type that the lookups return; the loader and the
// game cast it back to the command's own type.
template <class Fn>
PFN_vkVoidFunction asVoid(Fn* function) {
    return reinterpret_cast<PFN_vkVoidFunction>(function);
}

// A function-local static is built once, on the first call, and C++ makes that first
// initialisation thread-safe. The 37 must equal the number of rows listed, because missing rows
// would be value-initialised with a null name that findIn would pass to strcmp.
const std::array<HookRow, 37>& firstGroup() {
    static const std::array<HookRow, 37> rows{{
        {"vkCreateInstance", nullptr, asVoid(&vkCreateInstance), Level::instance},
        {"vkDestroyInstance", nullptr, asVoid(&vkDestroyInstance), Level::instance},
        {"vkCreateDevice", nullptr, asVoid(&vkCreateDevice), Level::instance},
        {"vkDestroyDevice", nullptr, asVoid(&vkDestroyDevice)},
        {"vkCreateSwapchainKHR", nullptr, asVoid(&vkCreateSwapchainKHR), Level::device,
         extension(kSwapchain)},
        {"vkDestroySwapchainKHR", nullptr, asVoid(&vkDestroySwapchainKHR), Level::device,
         extension(kSwapchain)},
        {"vkQueuePresentKHR", nullptr, asVoid(&vkQueuePresentKHR), Level::device,
         extension(kSwapchain)},
        {"vkGetDeviceQueue", nullptr, asVoid(&vkGetDeviceQueue)},
        {"vkGetDeviceQueue2", nullptr, asVoid(&vkGetDeviceQueue2), Level::device,
         core(VK_API_VERSION_1_1)},
        {"vkGetSwapchainImagesKHR", nullptr, asVoid(&vkGetSwapchainImagesKHR), Level::device,
         extension(kSwapchain)},
        {"vkGetPhysicalDeviceSurfaceCapabilitiesKHR", nullptr,
         asVoid(&vkGetPhysicalDeviceSurfaceCapabilitiesKHR), Level::instance, extension(kSurface)},
        {"vkGetPhysicalDeviceProperties", nullptr, asVoid(&vkGetPhysicalDeviceProperties),
         Level::instance},
        {"vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceProperties2KHR",
         asVoid(&vkGetPhysicalDeviceProperties2), Level::instance,
         coreOrExtension(VK_API_VERSION_1_1, "VK_KHR_get_physical_device_properties2")},
        {"vkGetPhysicalDeviceSurfaceCapabilities2KHR", nullptr,
         asVoid(&vkGetPhysicalDeviceSurfaceCapabilities2KHR), Level::instance,
         extension("VK_KHR_get_surface_capabilities2")},
        {"vkAcquireNextImageKHR", nullptr, asVoid(&vkAcquireNextImageKHR), Level::device,
         extension(kSwapchain)},
        {"vkAcquireNextImage2KHR", nullptr, asVoid(&vkAcquireNextImage2KHR), Level::device,
         withSwapchain(coreOrExtension(VK_API_VERSION_1_1, "VK_KHR_device_group"))},
        {"vkGetSwapchainStatusKHR", nullptr, asVoid(&vkGetSwapchainStatusKHR), Level::device,
         extension("VK_KHR_shared_presentable_image")},
        {"vkWaitForPresentKHR", nullptr, asVoid(&vkWaitForPresentKHR), Level::device,
         extension("VK_KHR_present_wait")},
        {"vkWaitForPresent2KHR", nullptr, asVoid(&vkWaitForPresent2KHR), Level::device,
         extension("VK_KHR_present_wait2")},
        {"vkSetSwapchainPresentTimingQueueSizeEXT", nullptr,
         asVoid(&vkSetSwapchainPresentTimingQueueSizeEXT), Level::device,
         extension(kPresentTiming)},
        {"vkGetSwapchainTimingPropertiesEXT", nullptr, asVoid(&vkGetSwapchainTimingPropertiesEXT),
         Level::device, extension(kPresentTiming)},
        {"vkGetSwapchainTimeDomainPropertiesEXT", nullptr,
         asVoid(&vkGetSwapchainTimeDomainPropertiesEXT), Level::device, extension(kPresentTiming)},
        {"vkGetPastPresentationTimingEXT", nullptr, asVoid(&vkGetPastPresentationTimingEXT),
         Level::device, extension(kPresentTiming)},
        {"vkGetRefreshCycleDurationGOOGLE", nullptr, asVoid(&vkGetRefreshCycleDurationGOOGLE),
         Level::device, extension(kDisplayTiming)},
        {"vkGetPastPresentationTimingGOOGLE", nullptr, asVoid(&vkGetPastPresentationTimingGOOGLE),
         Level::device, extension(kDisplayTiming)},
        {"vkGetSwapchainCounterEXT", nullptr, asVoid(&vkGetSwapchainCounterEXT), Level::device,
         extension("VK_EXT_display_control")},
        {"vkReleaseSwapchainImagesEXT", nullptr, asVoid(&vkReleaseSwapchainImagesEXT),
         Level::device, extension("VK_EXT_swapchain_maintenance1")},
        {"vkSetHdrMetadataEXT", nullptr, asVoid(&vkSetHdrMetadataEXT), Level::device,
         extension("VK_EXT_hdr_metadata")},
        {"vkQueueSubmit", nullptr, asVoid(&vkQueueSubmit)},
        {"vkQueueSubmit2", nullptr, asVoid(&vkQueueSubmit2), Level::device,
         coreOrExtension(VK_API_VERSION_1_3, kSynchronization2)},
        {"vkQueueSubmit2KHR", nullptr, asVoid(&vkQueueSubmit2KHR), Level::device,
         coreOrExtension(VK_API_VERSION_1_3, kSynchronization2)},
        {"vkQueueBindSparse", nullptr, asVoid(&vkQueueBindSparse)},
        {"vkQueueWaitIdle", nullptr, asVoid(&vkQueueWaitIdle)},
        {"vkCreateXcbSurfaceKHR", nullptr, asVoid(&vkCreateXcbSurfaceKHR), Level::instance,
         extension("VK_KHR_xcb_surface")},
        {"vkCreateXlibSurfaceKHR", nullptr, asVoid(&vkCreateXlibSurfaceKHR), Level::instance,
         extension("VK_KHR_xlib_surface")},
        {"vkCreateWaylandSurfaceKHR", nullptr, asVoid(&vkCreateWaylandSurfaceKHR), Level::instance,
         extension("VK_KHR_wayland_surface")},
        {"vkDestroySurfaceKHR", nullptr, asVoid(&vkDestroySurfaceKHR), Level::instance,
         extension(kSurface)},
    }};
    return rows;
}

// Rows for the depth-tracking hooks. findRow consults them only while depth tracking is on, but
// hookNames lists them either way. The 14 must match the rows listed, for the same reason as in
// the main group.
const std::array<HookRow, 14>& depthGroup() {
    static const std::array<HookRow, 14> rows{{
        {"vkCreateImage", nullptr, asVoid(&vkCreateImage)},
        {"vkDestroyImage", nullptr, asVoid(&vkDestroyImage)},
        {"vkCreateImageView", nullptr, asVoid(&vkCreateImageView)},
        {"vkDestroyImageView", nullptr, asVoid(&vkDestroyImageView)},
        {"vkCreateRenderPass", nullptr, asVoid(&vkCreateRenderPass)},
        {"vkCreateRenderPass2", "vkCreateRenderPass2KHR", asVoid(&vkCreateRenderPass2),
         Level::device, coreOrExtension(VK_API_VERSION_1_2, kRenderPass2)},
        {"vkDestroyRenderPass", nullptr, asVoid(&vkDestroyRenderPass)},
        {"vkCreateFramebuffer", nullptr, asVoid(&vkCreateFramebuffer)},
        {"vkDestroyFramebuffer", nullptr, asVoid(&vkDestroyFramebuffer)},
        {"vkCmdBeginRenderPass", nullptr, asVoid(&vkCmdBeginRenderPass)},
        {"vkCmdBeginRenderPass2", "vkCmdBeginRenderPass2KHR", asVoid(&vkCmdBeginRenderPass2),
         Level::device, coreOrExtension(VK_API_VERSION_1_2, kRenderPass2)},
        {"vkCmdBeginRendering", "vkCmdBeginRenderingKHR", asVoid(&vkCmdBeginRendering),
         Level::device, coreOrExtension(VK_API_VERSION_1_3, "VK_KHR_dynamic_rendering")},
        {"vkCmdPipelineBarrier", nullptr, asVoid(&vkCmdPipelineBarrier)},
        {"vkCmdPipelineBarrier2", "vkCmdPipelineBarrier2KHR", asVoid(&vkCmdPipelineBarrier2),
         Level::device, coreOrExtension(VK_API_VERSION_1_3, kSynchronization2)},
    }};
    return rows;
}

// Each row adds its name and then its alias, if any, so order follows the table. For example, the
// vkGetPhysicalDeviceProperties2 row adds two names: the core name and the KHR name.
template <std::size_t N>
void appendNames(const std::array<HookRow, N>& rows, std::vector<const char*>& names) {
    for (const HookRow& row : rows) {
        names.push_back(row.name);
        if (row.alias) names.push_back(row.alias);
    }
}

// Linear, case-sensitive search in which the first match wins. The pointer it returns points into
// a static array and so stays valid for the life of the program.
template <std::size_t N>
const HookRow* findIn(const std::array<HookRow, N>& rows, const char* name) {
    for (const HookRow& row : rows) {
        if (std::strcmp(row.name, name) == 0) return &row;
        if (row.alias && std::strcmp(row.alias, name) == 0) return &row;
    }
    return nullptr;
}

// A null name finds nothing. The main group is searched before the depth group, and the depth rows
// are invisible while depth tracking is off, so their names fall through to the next layer.
const HookRow* findRow(const char* name) {
    if (!name) return nullptr;
    if (auto row = findIn(firstGroup(), name)) return row;
    if (!depthTrackingEnabled()) return nullptr;
    return findIn(depthGroup(), name);
}

// What the game enabled on the instance and on the device, as far as the
// layer knows them. An unknown handle leaves every row answered.
struct Enablement {
    // nullopt when the handle has no record, or when this lookup does not concern that level;
    // answer() then returns the row's function unchecked.
    std::optional<EnabledApi> instance;
    std::optional<EnabledApi> device;
};

// Copies the instance's enabled set out of its record while registryMutex is held, so the result
// stays usable after unlocking. The device set is never filled here.
Enablement enablementOfInstance(VkInstance instance) {
    std::lock_guard lock(registryMutex());
    auto& map = registries().instances;
    auto it = map.find(dispatchKey(instance));
    if (it == map.end()) return {};
    return {it->second->enabled, std::nullopt};
}

// A null record leaves both sets empty. Otherwise it copies the device's set, plus its instance's
// set when the record links one, under registryMutex.
Enablement enablementOfDevice(const DeviceRecord* record) {
    if (!record) return {};
    std::lock_guard lock(registryMutex());
    Enablement enablement{std::nullopt, record->enabled};
    if (record->instanceRecord) enablement.instance = record->instanceRecord->enabled;
    return enablement;
}

// The row's function, or null when the game did not enable what it needs.
PFN_vkVoidFunction answer(const HookRow& row, const Enablement& enablement) {
    // For example, vkCreateSwapchainKHR is a device row. Asked through an instance, the device set
    // is empty and the function is returned. Asked through a device whose set lacks the swapchain
    // extension, it gets null.
    const auto& enabled = row.level == Level::instance ? enablement.instance : enablement.device;
    if (enabled && !requirementMet(row.needs, *enabled)) return nullptr;
    return row.function;
}

// The next layer's vkGetInstanceProcAddr as stored in the instance record, or null for an instance
// the layer never recorded.
PFN_vkGetInstanceProcAddr nextLookupOfInstance(VkInstance instance) {
    std::lock_guard lock(registryMutex());
    auto& map = registries().instances;
    auto it = map.find(dispatchKey(instance));
    return it == map.end() ? nullptr : it->second->vkGetInstanceProcAddr;
}

bool isOneOf(const char* name, std::initializer_list<const char*> names) {
    for (const char* candidate : names)
        if (std::strcmp(name, candidate) == 0) return true;
    return false;
}

}  // namespace

// Ignores what the game enabled; only the depth-tracking gate in findRow applies.
PFN_vkVoidFunction findHook(const char* name) {
    const HookRow* row = findRow(name);
    return row ? row->function : nullptr;
}

// Depth names are returned even while depth tracking is off, unlike findHook.
std::vector<const char*> hookNames(HookGroup group) {
    std::vector<const char*> names;
    if (group == HookGroup::main)
        appendNames(firstGroup(), names);
    else
        appendNames(depthGroup(), names);
    return names;
}

// Rejects a null struct or one of the wrong sType. A loader offering a newer interface version is
// lowered to kLayerInterfaceVersion, while an older one is kept, so both sides settle on the
// smaller. No physical-device lookup is offered.
VkResult negotiateLoaderLayerInterfaceVersion(NegotiateLayerInterface* negotiate) {
    if (!negotiate || negotiate->sType != kNegotiateInterfaceStruct)
        return VK_ERROR_INITIALIZATION_FAILED;
    if (negotiate->loaderLayerInterfaceVersion > kLayerInterfaceVersion)
        negotiate->loaderLayerInterfaceVersion = kLayerInterfaceVersion;
    negotiate->pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
    negotiate->pfnGetDeviceProcAddr = &vkGetDeviceProcAddr;
    negotiate->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}

PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance instance, const char* name) {
    // The name checks run inside guardedValue, with nullptr given as its fallback value.
    return guardedValue<PFN_vkVoidFunction>("vkGetInstanceProcAddr", nullptr, [&] {
        if (!name) return PFN_vkVoidFunction{};
        // The two lookups are answered before the table, and for any instance, including a null
        // one, so the loader can always bind them.
        if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) return asVoid(&vkGetInstanceProcAddr);
        if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return asVoid(&vkGetDeviceProcAddr);
        // Device-level rows are answered whatever the instance enabled: a
        // device extension needs only to be offered by one of its GPUs.
        if (const HookRow* row = findRow(name))
            return instance ? answer(*row, enablementOfInstance(instance)) : row->function;
        // Without an instance there is no recorded next lookup to forward to.
        if (!instance) return PFN_vkVoidFunction{};
        PFN_vkGetInstanceProcAddr next = nextLookupOfInstance(instance);
        return next ? next(instance, name) : PFN_vkVoidFunction{};
    });
}

PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice device, const char* name) {
    return guardedValue<PFN_vkVoidFunction>("vkGetDeviceProcAddr", nullptr, [&] {
        if (!name) return PFN_vkVoidFunction{};
        // Only this lookup name is answered before the device's record is found.
        if (std::strcmp(name, "vkGetDeviceProcAddr") == 0) return asVoid(&vkGetDeviceProcAddr);
        DeviceRecord* record = findDevice(device);
        // The engine's own devices get the next layer's commands: when the
        // engine shows frames on its GPU, its swapchains, presents and command
        // buffers are the layer's own work, not a game's. Only the device's
        // destruction comes here, to drop its record.
        if (record && record->belongsToEngine() && record->vkGetDeviceProcAddr &&
            std::strcmp(name, "vkDestroyDevice") != 0)
            return record->vkGetDeviceProcAddr(device, name);
        // These three are instance-level rows in the table, and a device lookup never hands them
        // out; the name goes on to the next layer instead. Every other row, instance-level ones
        // included, is judged by the device's and its instance's sets.
        if (!isOneOf(name, {"vkCreateInstance", "vkDestroyInstance", "vkCreateDevice"})) {
            if (const HookRow* row = findRow(name)) return answer(*row, enablementOfDevice(record));
        }
        // An unknown device has no next lookup, so names outside the table get null.
        PFN_vkGetDeviceProcAddr next = record ? record->vkGetDeviceProcAddr : nullptr;
        return next ? next(device, name) : PFN_vkVoidFunction{};
    });
}

}  // namespace kestrelune::layer
