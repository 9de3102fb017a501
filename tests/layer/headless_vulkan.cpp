// A Vulkan program without surfaces or swapchains, as compute and video
// programs are: an instance (Vulkan 1.0 with the properties2 extension, or
// the version given), a device, one empty submission with a fence, and
// teardown. Exits 0 when every call succeeded.
#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/vk_enumerate.h"

namespace {

// Prints the failing step and the numeric VkResult to stderr and returns 1, so main can return its
// value as the exit code.
int fail(const char* what, VkResult result) {
    std::fprintf(stderr, "%s failed (%d)\n", what, static_cast<int>(result));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Only an exact first argument "1.0" selects Vulkan 1.0; no argument or any other text selects
    // 1.3.
    const bool vulkan10 = argc > 1 && std::strcmp(argv[1], "1.0") == 0;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "headless";
    app.apiVersion = vulkan10 ? VK_API_VERSION_1_0 : VK_API_VERSION_1_3;
    const char* extensions[] = {VK_KHR_GET_PHYSICAL_DEVICE_PROPERTIES_2_EXTENSION_NAME};
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    // The properties2 extension is requested only for 1.0, where it is not core; with a count of 0
    // the extensions array is not read.
    instanceInfo.enabledExtensionCount = vulkan10 ? 1 : 0;
    instanceInfo.ppEnabledExtensionNames = extensions;
    VkInstance instance = VK_NULL_HANDLE;
    if (VkResult r = vkCreateInstance(&instanceInfo, nullptr, &instance); r != VK_SUCCESS)
        return fail("vkCreateInstance", r);

    const std::vector<VkPhysicalDevice> gpus =
        kestrelune::enumerateVulkan<VkPhysicalDevice>(vkEnumeratePhysicalDevices, instance);
    // No call failed when no GPU is listed, so VK_ERROR_INITIALIZATION_FAILED is passed to fail
    // only to label the exit.
    if (gpus.empty()) return fail("vkEnumeratePhysicalDevices", VK_ERROR_INITIALIZATION_FAILED);

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{};
    queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    // Queue family 0 is used without checking its flags; one queue at priority 1.0.
    queueInfo.queueFamilyIndex = 0;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{};
    deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    VkDevice device = VK_NULL_HANDLE;
    if (VkResult r = vkCreateDevice(gpus[0], &deviceInfo, nullptr, &device); r != VK_SUCCESS)
        return fail("vkCreateDevice", r);

    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, 0, 0, &queue);
    VkFenceCreateInfo fenceInfo{};
    fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence = VK_NULL_HANDLE;
    if (VkResult r = vkCreateFence(device, &fenceInfo, nullptr, &fence); r != VK_SUCCESS)
        return fail("vkCreateFence", r);
    // A submission of zero batches still signals the fence, which gives the wait below something
    // to finish on.
    if (VkResult r = vkQueueSubmit(queue, 0, nullptr, fence); r != VK_SUCCESS)
        return fail("vkQueueSubmit", r);
    // The timeout is in nanoseconds, so 5'000'000'000 is five seconds; VK_TIMEOUT is not
    // VK_SUCCESS and so counts as a failure.
    if (VkResult r = vkWaitForFences(device, 1, &fence, VK_TRUE, 5'000'000'000); r != VK_SUCCESS)
        return fail("vkWaitForFences", r);

    // Torn down in reverse order of creation: fence, then device, then instance.
    vkDestroyFence(device, fence, nullptr);
    vkDestroyDevice(device, nullptr);
    vkDestroyInstance(instance, nullptr);
    std::puts("headless run done");
    return 0;
}
