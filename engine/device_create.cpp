/*
 * Creates the logical device on the chosen GPU in stages. The offered extension list drives a plan
 * of what may be enabled, and that plan decides which feature records to query. The reported
 * features feed a second plan for the device itself. Shader needs and queue families are checked
 * before the device exists. The device is then made with only the planned features and extensions,
 * and its function table is loaded through it. The synchronization2 entry points are picked by
 * mode, and the queues and the shared sampler come last.
 */
#include <set>
#include <stdexcept>

#include "common/vk_enumerate.h"
#include "engine/device.h"
#include "engine/device_plan.h"
#include "engine/embedded_shaders.h"
#include "engine/loader.h"
#include "engine/shader_needs.h"
#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace quorvane::motion {

namespace {

const ShaderNeeds& embeddedShaderNeeds() {
    // Built once, on first use: the static's initializer walks every pipeline shader and adds what
    // each needs into one record.
    static const ShaderNeeds needs = [] {
        ShaderNeeds n;
        for (const PipelineEntry& entry : pipelineTable())
            addShaderNeeds(embeddedShader(entry.name), n);
        return n;
    }();
    return needs;
}

// Appends a feature record to a pNext chain kept in order.
struct Chain {
    // Points at the pNext field that the next record fills; every chained record must outlive the
    // use of the chain's head.
    void** tail;
    explicit Chain(void** head) : tail(head) {}
    template <typename T>
    void add(T& record) {
        *tail = &record;
        // Moving the tail to the record's own pNext keeps records in the order they were added.
        tail = &record.pNext;
    }
};

}  // namespace

void Device::createDevice() {
    // Extensions are enabled only when offered, so the plan starts from the offered list.
    std::set<std::string> offered;
    for (const auto& e : kestrelune::enumerateVulkan<VkExtensionProperties>(
             vkEnumerateDeviceExtensionProperties, physicalDevice, nullptr))
        offered.insert(e.extensionName);

    const DeviceRequest request{needExternalFd, needHostMemory, present, compat};
    // The plan sees the offered set and the request, so it says both what may be enabled and which
    // feature records may be queried.
    const ExtensionPlan extensionPlan = planExtensions(gpuName, offered, apiVersion, request);

    // What the GPU reports, asking only for records that its version and its
    // offered extensions define.
    auto core = vkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    auto id2 = vkStruct<VkPhysicalDevicePresentId2FeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR);
    auto timing = vkStruct<VkPhysicalDevicePresentTimingFeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT);
    auto v12 = vkStruct<VkPhysicalDeviceVulkan12Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    auto v13 = vkStruct<VkPhysicalDeviceVulkan13Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    auto sync2 = vkStruct<VkPhysicalDeviceSynchronization2Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES);
    auto robust = vkStruct<VkPhysicalDeviceRobustness2FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
    {
        Chain chain(&core.pNext);
        if (extensionPlan.presentTimingWanted) {
            chain.add(id2);
            chain.add(timing);
        }
        chain.add(v12);
        if (extensionPlan.queryVulkan13) chain.add(v13);
        if (extensionPlan.querySync2Extension) chain.add(sync2);
        if (!extensionPlan.robustnessExtension.empty()) chain.add(robust);
        vkGetPhysicalDeviceFeatures2(physicalDevice, &core);
    }
    ReportedFeatures reported;
    reported.storageImageWriteWithoutFormat = core.features.shaderStorageImageWriteWithoutFormat;
    reported.storageImageReadWithoutFormat = core.features.shaderStorageImageReadWithoutFormat;
    reported.storageImageExtendedFormats = core.features.shaderStorageImageExtendedFormats;
    reported.timelineSemaphore = v12.timelineSemaphore;
    // synchronization2 is read from the 1.3 record when the plan queried it, otherwise from the
    // extension record.
    reported.synchronization2 =
        extensionPlan.queryVulkan13 ? v13.synchronization2 : sync2.synchronization2;
    reported.nullDescriptor = robust.nullDescriptor;
    reported.presentId2 = id2.presentId2;
    reported.presentTiming = timing.presentTiming;
    reported.presentAtRelativeTime = timing.presentAtRelativeTime;

    // The second plan settles null descriptors, the synchronization2 mode and host memory import
    // from what the GPU reported, and lists the extensions enabled below.
    const DevicePlan plan = planDevice(gpuName, extensionPlan, reported, apiVersion, request);
    nullDescriptors = plan.nullDescriptors;
    sync2Mode = plan.sync2Mode;
    hostMemoryImport = plan.hostMemoryImport;

    // The shaders' own declarations: storage formats and linear filtering.
    GpuShaderSupport support;
    support.storageImageExtendedFormats = reported.storageImageExtendedFormats;
    support.storageImageReadWithoutFormat = reported.storageImageReadWithoutFormat;
    // Only optimal-tiling features are passed to the check.
    support.formatFeatures = [this](VkFormat format) {
        VkFormatProperties props{};
        vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &props);
        return props.optimalTilingFeatures;
    };
    // The needs of every embedded shader are checked together, so an unsupported format or filter
    // stops the build before the device is created.
    checkShaderSupport(gpuName, embeddedShaderNeeds(), support);

    // A compute-only family keeps frame generation off the game's graphics
    // queue where the GPU has one; presenting may need a second family.
    std::vector<QueueFamily> families;
    for (const auto& f : kestrelune::enumerateVulkan<VkQueueFamilyProperties>(
             vkGetPhysicalDeviceQueueFamilyProperties, physicalDevice))
        families.push_back({f.queueFlags, f.timestampValidBits});
    const QueuePlan queues = planQueues(gpuName, families, present);
    queueFamily = queues.queueFamily;
    presentQueueFamily = queues.presentQueueFamily;
    // Otherwise the period read in choosePhysicalDevice stands.
    if (!queues.timestamps) timestampPeriod = 0.0f;

    // The device with only what frame generation needs: every feature left
    // off is one the driver need not pay for.
    auto enable = vkStruct<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    // Format-less storage writes are always enabled; format-less reads and extended formats only
    // as far as the GPU reported them.
    enable.features.shaderStorageImageWriteWithoutFormat = VK_TRUE;
    enable.features.shaderStorageImageReadWithoutFormat = reported.storageImageReadWithoutFormat;
    enable.features.shaderStorageImageExtendedFormats = reported.storageImageExtendedFormats;
    auto enableId2 = vkStruct<VkPhysicalDevicePresentId2FeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_2_FEATURES_KHR);
    enableId2.presentId2 = VK_TRUE;
    auto enableTiming = vkStruct<VkPhysicalDevicePresentTimingFeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_TIMING_FEATURES_EXT);
    enableTiming.presentTiming = VK_TRUE;
    // Present timing is turned on as a whole, but relative-time presents only when the GPU
    // reported them.
    enableTiming.presentAtRelativeTime = reported.presentAtRelativeTime;
    auto enable12 = vkStruct<VkPhysicalDeviceVulkan12Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    enable12.timelineSemaphore = VK_TRUE;
    auto enable13 = vkStruct<VkPhysicalDeviceVulkan13Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    enable13.synchronization2 = VK_TRUE;
    auto enableSync2 = vkStruct<VkPhysicalDeviceSynchronization2Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES);
    enableSync2.synchronization2 = VK_TRUE;
    auto enableRobust = vkStruct<VkPhysicalDeviceRobustness2FeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
    enableRobust.nullDescriptor = VK_TRUE;
    {
        // The enable chain follows the device plan rather than the query: 1.3 core or the
        // extension for synchronization2, never both, and robustness only when null descriptors
        // are planned.
        Chain chain(&enable.pNext);
        if (plan.presentTiming) {
            chain.add(enableId2);
            chain.add(enableTiming);
        }
        chain.add(enable12);
        if (sync2Mode == Sync2Mode::Core) chain.add(enable13);
        if (sync2Mode == Sync2Mode::Extension) chain.add(enableSync2);
        if (nullDescriptors) chain.add(enableRobust);
    }

    const float priority = 1.0f;
    // Vulkan forbids naming one family twice, so the second entry is passed only when presenting
    // uses a different family; both entries share the single priority.
    VkDeviceQueueCreateInfo queueInfos[2]{};
    for (auto& q : queueInfos) {
        q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        q.queueCount = 1;
        q.pQueuePriorities = &priority;
    }
    queueInfos[0].queueFamilyIndex = queueFamily;
    queueInfos[1].queueFamilyIndex = presentQueueFamily;
    std::vector<const char*> extensionNames;
    // The pointers borrow the plan's strings, which stay alive until vkCreateDevice returns.
    for (const std::string& name : plan.extensions)
        extensionNames.push_back(name.c_str());

    auto info = vkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    info.pNext = &enable;
    info.queueCreateInfoCount = presentQueueFamily != queueFamily ? 2 : 1;
    info.pQueueCreateInfos = queueInfos;
    info.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    info.ppEnabledExtensionNames = extensionNames.data();
    check(vkCreateDevice(physicalDevice, &info, nullptr, &device),
          "vkCreateDevice (frame generation)");

    // Looked up through the device, so calls skip the loader's dispatch.
    auto lookup = [&](const char* name) { return vkGetDeviceProcAddr(device, name); };
#define QUORVANE_REQUIRED(name)                         \
    name = reinterpret_cast<PFN_##name>(lookup(#name)); \
    if (!name) throw std::runtime_error("missing Vulkan device function " #name);
    // A missing required function throws; destroy can still find vkDestroyDevice through
    // vkGetDeviceProcAddr.
    QUORVANE_DEVICE_REQUIRED(QUORVANE_REQUIRED)
#undef QUORVANE_REQUIRED
#define QUORVANE_OPTIONAL(name) name = reinterpret_cast<PFN_##name>(lookup(#name));
    QUORVANE_DEVICE_OPTIONAL(QUORVANE_OPTIONAL)
#undef QUORVANE_OPTIONAL

    if (sync2Mode == Sync2Mode::Translated) {
        installClassicFunctions(loader().vkGetInstanceProcAddr, instance);
        vkQueueSubmit2 = queueSubmit2Fallback;
        vkCmdPipelineBarrier2 = cmdPipelineBarrier2Fallback;
        vkCmdWriteTimestamp2 = cmdWriteTimestamp2Fallback;
    } else {
        // Core mode uses the 1.3 names and extension mode the KHR names; either way all three must
        // resolve.
        const bool coreNames = sync2Mode == Sync2Mode::Core;
        vkQueueSubmit2 = reinterpret_cast<PFN_vkQueueSubmit2>(
            lookup(coreNames ? "vkQueueSubmit2" : "vkQueueSubmit2KHR"));
        vkCmdPipelineBarrier2 = reinterpret_cast<PFN_vkCmdPipelineBarrier2>(
            lookup(coreNames ? "vkCmdPipelineBarrier2" : "vkCmdPipelineBarrier2KHR"));
        vkCmdWriteTimestamp2 = reinterpret_cast<PFN_vkCmdWriteTimestamp2>(
            lookup(coreNames ? "vkCmdWriteTimestamp2" : "vkCmdWriteTimestamp2KHR"));
        if (!vkQueueSubmit2 || !vkCmdPipelineBarrier2 || !vkCmdWriteTimestamp2)
            throw std::runtime_error("missing synchronization2 functions");
    }

    // A device asked to present is useless without the swapchain entry points.
    vkGetDeviceQueue(device, queueFamily, 0, &queue);
    // Only queue index 0 is created per family, and canPresent becomes true only after both
    // swapchain entry points are found.
    if (present) {
        vkGetDeviceQueue(device, presentQueueFamily, 0, &presentQueue);
        if (!vkCreateSwapchainKHR || !vkQueuePresentKHR)
            throw std::runtime_error(gpuName + ": swapchain functions missing");
        canPresent = true;
    }
    presentTiming = plan.presentTiming;

    // One sampler serves every pass: all of them filter the same way.
    auto samplerInfo = vkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    samplerInfo.magFilter = VK_FILTER_LINEAR;
    samplerInfo.minFilter = VK_FILTER_LINEAR;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    samplerInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    samplerInfo.mipLodBias = 0.0f;
    samplerInfo.anisotropyEnable = VK_FALSE;
    samplerInfo.compareEnable = VK_FALSE;
    samplerInfo.minLod = 0.0f;
    // A maxLod of 1000 leaves every mip level reachable, and clamp-to-edge keeps samples near the
    // border from wrapping to the far side.
    samplerInfo.maxLod = 1000.0f;
    samplerInfo.unnormalizedCoordinates = VK_FALSE;
    check(vkCreateSampler(device, &samplerInfo, nullptr, &sampler), "vkCreateSampler");
}

}  // namespace quorvane::motion
