/*
 * Finds the first CPU-type Vulkan device through the engine's loader and reports its device UUID
 * as hex and its name. find creates a short-lived 1.2 instance, reads VkPhysicalDeviceIDProperties
 * through vkGetPhysicalDeviceProperties2 and then destroys the instance. It returns empty strings
 * when instance creation fails or no CPU device exists. lavapipe computes the result once and
 * returns the same object on every call.
 */
#include "tests/engine/lavapipe.h"

#include <vector>

#include "common/vk_enumerate.h"
#include "engine/gpu_choice.h"
#include "engine/loader.h"
#include "engine/vk_struct.h"

namespace quorvane::motion::test {

namespace {

SoftwareGpu find() {
    SoftwareGpu found;
    const VulkanLoader& vk = loader();
    auto app = vkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    // Version 1.2 makes vkGetPhysicalDeviceProperties2 and the ID properties core, so no extension
    // is needed.
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 2, 0);
    auto info = vkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vk.vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return found;
    // Entry points are resolved against this instance, because the loader table itself holds only
    // global functions.
    auto get = [&](const char* name) { return vk.vkGetInstanceProcAddr(instance, name); };
    auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get("vkDestroyInstance"));
    auto enumerate =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(get("vkEnumeratePhysicalDevices"));
    auto properties2 =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(get("vkGetPhysicalDeviceProperties2"));
    for (VkPhysicalDevice gpu :
         kestrelune::enumerateVulkan<VkPhysicalDevice>(enumerate, instance)) {
        auto id =
            vkStruct<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
        auto props = vkStruct<VkPhysicalDeviceProperties2>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id);
        properties2(gpu, &props);
        // Hardware and virtual GPUs are skipped, and the first CPU device ends the search.
        if (props.properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
        DeviceUuid uuid{};
        std::copy(std::begin(id.deviceUUID), std::end(id.deviceUUID), uuid.begin());
        found.uuid = uuidHex(uuid);
        found.name = props.properties.deviceName;
        break;
    }
    // Reached on both paths, so the instance is destroyed whether or not a device was found.
    destroy(instance, nullptr);
    return found;
}

}  // namespace

const SoftwareGpu& lavapipe() {
    // A function-local static, so concurrent first calls still run find only once.
    static const SoftwareGpu gpu = find();
    return gpu;
}

}  // namespace quorvane::motion::test
