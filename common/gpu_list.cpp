/*
 * Lists the machine's Vulkan physical devices with the facts this system needs about each.
 * enumerateGpus creates a throwaway instance, runs describe on every device, destroys the instance
 * and drops entries that repeat a UUID and driver name. describe queries properties, features and
 * memory through pNext chains that include only the structures the device's API version or
 * extension list allows, then fills a GpuInfo. The version, vendor and type helpers turn packed
 * Vulkan values into text or into GpuVendor and GpuType values.
 */
#include "common/gpu_list.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "common/vk_enumerate.h"

namespace kestrelune::gpu {

namespace {

// Clears the top three bits, where Vulkan packs the API variant, so the comparison with
// VK_API_VERSION_1_2 sees only major, minor and patch.
constexpr uint32_t kVariantFree = 0x1FFFFFFFu;

std::set<std::string> deviceExtensions(VkPhysicalDevice device) {
    std::set<std::string> names;
    for (const auto& p : enumerateVulkan<VkExtensionProperties>(
             vkEnumerateDeviceExtensionProperties, device, nullptr))
        names.insert(p.extensionName);
    return names;
}

GpuInfo describe(VkPhysicalDevice device) {
    const std::set<std::string> ext = deviceExtensions(device);
    const auto has = [&](const char* name) { return ext.count(name) != 0; };

    VkPhysicalDeviceProperties basic{};
    vkGetPhysicalDeviceProperties(device, &basic);
    const bool vulkan12 = (basic.apiVersion & kVariantFree) >= VK_API_VERSION_1_2;

    VkPhysicalDeviceIDProperties id{};
    id.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
    VkPhysicalDeviceDriverProperties driver{};
    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    VkPhysicalDevicePCIBusInfoPropertiesEXT pci{};
    pci.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PCI_BUS_INFO_PROPERTIES_EXT;
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT host{};
    host.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT;

    VkPhysicalDeviceProperties2 props{};
    props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    // `tail` always points at the last pNext of the chain, so each chain() call appends its
    // structure after the previous one.
    void** tail = &props.pNext;
    const auto chain = [&](auto& block) {
        *tail = &block;
        tail = &block.pNext;
    };
    chain(id);
    // VkPhysicalDeviceDriverProperties is core only from Vulkan 1.2, and the PCI and host-memory
    // blocks need their extensions; a structure the device does not support must stay out of the
    // chain.
    if (vulkan12) chain(driver);
    const bool hasPci = has(VK_EXT_PCI_BUS_INFO_EXTENSION_NAME);
    if (hasPci) chain(pci);
    const bool hasHost = has(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
    if (hasHost) chain(host);
    vkGetPhysicalDeviceProperties2(device, &props);

    VkPhysicalDeviceVulkan12Features features12{};
    features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    // The 1.2 features are chained on the same condition, so fp16 reads false on older devices.
    if (vulkan12) features.pNext = &features12;
    vkGetPhysicalDeviceFeatures2(device, &features);

    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(device, &memory);

    GpuInfo info;
    info.name = basic.deviceName;
    info.vendor = vendorFromId(basic.vendorID);
    info.type = typeFromVulkan(static_cast<int32_t>(basic.deviceType));
    info.vendorId = basic.vendorID;
    info.deviceId = basic.deviceID;
    if (vulkan12) info.driverName = driver.driverName;
    info.driverVersion =
        driverVersionText(basic.vendorID, basic.driverVersion, vulkan12 ? driver.driverInfo : "");
    info.apiVersion = vulkanVersionText(basic.apiVersion);
    // Keeps the largest device-local heap, not their sum; the heap count is also bounded by the
    // array size.
    for (uint32_t i = 0; i < memory.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; ++i) {
        const VkMemoryHeap& heap = memory.memoryHeaps[i];
        if (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
            info.deviceLocalBytes = std::max<uint64_t>(info.deviceLocalBytes, heap.size);
    }
    std::copy(std::begin(id.deviceUUID), std::end(id.deviceUUID), info.uuid.begin());
    if (hasPci) {
        char text[32];
        // Domain:bus:device.function in hex, so domain 0, bus 3, device 0, function 0 gives
        // "0000:03:00.0".
        std::snprintf(text, sizeof text, "%04x:%02x:%02x.%x", pci.pciDomain, pci.pciBus,
                      pci.pciDevice, pci.pciFunction);
        info.pciAddress = text;
    }
    info.fp16 = vulkan12 && features12.shaderFloat16 == VK_TRUE;
    info.extMemoryFd = has(VK_KHR_EXTERNAL_MEMORY_FD_EXTENSION_NAME);
    info.dmaBuf = has(VK_EXT_EXTERNAL_MEMORY_DMA_BUF_EXTENSION_NAME);
    info.extSemaphoreFd = has(VK_KHR_EXTERNAL_SEMAPHORE_FD_EXTENSION_NAME);
    info.drmFormatModifier = has(VK_EXT_IMAGE_DRM_FORMAT_MODIFIER_EXTENSION_NAME);
    info.extMemoryHost = hasHost;
    if (hasHost) info.minImportedHostPointerAlignment = host.minImportedHostPointerAlignment;
    return info;
}

}  // namespace

std::vector<GpuInfo> enumerateGpus(std::string& error) {
    ::setenv("DISABLE_KESTRELUNE", "1", 1);

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Kestrelune";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    const VkResult result = vkCreateInstance(&create, nullptr, &instance);
    if (result != VK_SUCCESS) {
        error = "vkCreateInstance failed (" + std::to_string(static_cast<int>(result)) +
                "); is a Vulkan driver installed?";
        // An empty list with `error` set; there is no instance to destroy.
        return {};
    }

    const std::vector<VkPhysicalDevice> devices =
        enumerateVulkan<VkPhysicalDevice>(vkEnumeratePhysicalDevices, instance);

    std::vector<GpuInfo> gpus;
    gpus.reserve(devices.size());
    for (VkPhysicalDevice device : devices)
        gpus.push_back(describe(device));
    vkDestroyInstance(instance, nullptr);
    return withoutDuplicates(std::move(gpus));
}

std::string vulkanVersionText(uint32_t packed) {
    // Major in bits 22-28, minor in 12-21, patch in 0-11: (1<<22)|(3<<12)|250 gives "1.3.250", and
    // the variant bits above are ignored.
    return std::to_string((packed >> 22) & 0x7F) + "." + std::to_string((packed >> 12) & 0x3FF) +
           "." + std::to_string(packed & 0xFFF);
}

int32_t vendorFromId(uint32_t vendorId) {
    switch (vendorId) {
        case 0x1002:
        case 0x1022:
            return GpuVendor::Amd;
        case 0x10DE:
            return GpuVendor::Nvidia;
        case 0x8086:
            return GpuVendor::Intel;
        case 0x106B:
            return GpuVendor::Apple;
        case 0x5143:
            return GpuVendor::Qualcomm;
        case 0x13B5:
            return GpuVendor::Arm;
        case 0x10005:
            return GpuVendor::Software;
        default:
            return GpuVendor::Other;
    }
}

int32_t typeFromVulkan(int32_t deviceType) {
    switch (deviceType) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return GpuType::Discrete;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return GpuType::Integrated;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return GpuType::Virtual;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return GpuType::Cpu;
        default:
            return GpuType::Other;
    }
}

std::string driverVersionText(uint32_t vendorId, uint32_t packedDriverVersion,
                              const std::string& driverInfo) {
    // A driverInfo string, when the driver gives one, wins over decoding the packed number;
    // otherwise NVIDIA's packing reads bits 22-31 and 14-21, so (550<<22)|(67<<14) gives "550.67".
    if (!driverInfo.empty()) return driverInfo;
    // NVIDIA packs its own release numbers (550.67) instead of Vulkan's scheme.
    if (vendorId == 0x10DE)
        return std::to_string((packedDriverVersion >> 22) & 0x3FF) + "." +
               std::to_string((packedDriverVersion >> 14) & 0xFF);
    // Every other vendor uses Vulkan's own packing.
    return vulkanVersionText(packedDriverVersion);
}

std::vector<GpuInfo> withoutDuplicates(std::vector<GpuInfo> gpus) {
    std::set<std::string> seen;
    std::vector<GpuInfo> kept;
    for (GpuInfo& gpu : gpus)
        if (seen.insert(uuidHex(gpu.uuid) + gpu.driverName).second) kept.push_back(std::move(gpu));
    return kept;
}

}  // namespace kestrelune::gpu
