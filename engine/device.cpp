/*
 * Builds and tears down the engine's Vulkan instance and device on one GPU. Construction runs in a
 * fixed order: instance, GPU choice, device, then one compute pipeline per table entry, and each
 * step reads what the previous one stored on the object. destroy releases whatever those steps
 * managed to create, even when a function table only partly loaded. It is used by the destructor
 * and also when construction throws. The other methods serve later users of the device: one-shot
 * command buffers, consumption signals, memory type lookup and pipeline creation.
 */
#include "engine/device.h"
#include "engine/vk_struct.h"

#include <cstdio>
#include <set>
#include <stdexcept>

#include "common/env.h"
#include "common/vk_enumerate.h"
#include "engine/embedded_shaders.h"
#include "engine/environment_writes.h"
#include "engine/loader.h"
#include "engine/timeline_raise.h"
#include "engine/vulkan_error.h"

namespace quorvane::motion {

namespace detail {
// Set by the host process when it lets the engine write the environment; if a layer must be hidden
// while this is still null, the constructor throws.
std::shared_ptr<void> (*hideLayerFromInstance)(const std::string&) = nullptr;
}  // namespace detail

Device::Device(const DeviceOptions& options) {
    performance = options.performance;
    needExternalFd = options.needExternalFd;
    needHostMemory = options.needHostMemory;
    present = options.present;
    // Placeholders until choosePhysicalDevice reads the GPU's own values.
    timestampPeriod = 1.0f;
    minUniformAlignment = 256;
    // Keeps the frame generation layer out of the engine's own instance for the
    // whole construction; the environment is restored on every path.
    std::shared_ptr<void> hideLayer;
    if (!options.disableLayerEnv.empty()) {
        if (!detail::hideLayerFromInstance)
            throw std::logic_error("this process does not let the engine write the environment");
        hideLayer = detail::hideLayerFromInstance(options.disableLayerEnv);
    }
    // A throwing constructor never runs the destructor, so the partly built device is released
    // here before the exception moves on.
    try {
        build(options);
    } catch (...) {
        destroy();
        throw;
    }
}

Device::~Device() {
    destroy();
}

void Device::build(const DeviceOptions& options) {
    // The order is required: GPUs are enumerated through the instance, the device is made on the
    // chosen GPU with its API version, and pipelines need the device.
    createInstance();
    choosePhysicalDevice(options.gpu);
    createDevice();
    registerPipelines();
}

void Device::createInstance() {
    const VulkanLoader& vk = loader();
    std::optional<uint32_t> loaderVersion;
    // Loaders without vkEnumerateInstanceVersion leave the loader version empty for
    // instanceApiVersionFor to decide; the call's result is not checked, so the version keeps its
    // 1.0 start if the call leaves it untouched.
    if (vk.vkEnumerateInstanceVersion) {
        uint32_t version = kVulkan10;
        vk.vkEnumerateInstanceVersion(&version);
        loaderVersion = version;
    }
    compat = kestrelune::envSetEvenEmpty("QUORVANE_MOTION_COMPAT");
    instanceApiVersion = instanceApiVersionFor(loaderVersion, compat);

    auto app = vkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "Kestrelune frame generation";
    app.applicationVersion = 0;
    app.pEngineName = "Kestrelune";
    app.engineVersion = 0;
    app.apiVersion = instanceApiVersion;

    std::vector<const char*> extensions;
    // Surface extensions are requested only when the device will present, and only those the
    // loader offers, so a missing one shortens the list instead of failing instance creation.
    if (present && vk.vkEnumerateInstanceExtensionProperties) {
        std::set<std::string> names;
        for (const auto& e : kestrelune::enumerateVulkan<VkExtensionProperties>(
                 vk.vkEnumerateInstanceExtensionProperties, nullptr))
            names.insert(e.extensionName);
        for (const char* name : {"VK_KHR_surface", "VK_KHR_xcb_surface", "VK_KHR_xlib_surface",
                                 "VK_KHR_wayland_surface", "VK_KHR_get_surface_capabilities2"})
            if (names.count(name)) extensions.push_back(name);
    }

    auto info = vkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    check(vk.vkCreateInstance(&info, nullptr, &instance), "vkCreateInstance");

    tableInstance = instance;
    auto lookup = [&](const char* name) { return vk.vkGetInstanceProcAddr(instance, name); };
// A missing required entry throws with the function's name; optional entries are left null for
// callers to test.
#define QUORVANE_REQUIRED(name)                         \
    name = reinterpret_cast<PFN_##name>(lookup(#name)); \
    if (!name) throw std::runtime_error("missing Vulkan instance function " #name);
    QUORVANE_INSTANCE_REQUIRED(QUORVANE_REQUIRED)
#undef QUORVANE_REQUIRED
#define QUORVANE_OPTIONAL(name) name = reinterpret_cast<PFN_##name>(lookup(#name));
    QUORVANE_INSTANCE_OPTIONAL(QUORVANE_OPTIONAL)
#undef QUORVANE_OPTIONAL
}

void Device::choosePhysicalDevice(const std::string& wanted) {
    const std::vector<VkPhysicalDevice> gpus =
        kestrelune::enumerateVulkan<VkPhysicalDevice>(vkEnumeratePhysicalDevices, instance);

    std::vector<GpuCandidate> candidates;
    // Candidates are pushed in enumeration order, so the index chosen from them also indexes gpus.
    for (VkPhysicalDevice gpu : gpus) {
        auto id =
            vkStruct<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
        auto props = vkStruct<VkPhysicalDeviceProperties2>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id);
        vkGetPhysicalDeviceProperties2(gpu, &props);
        GpuCandidate candidate;
        candidate.apiVersion = props.properties.apiVersion;
        candidate.type = props.properties.deviceType;
        std::copy(std::begin(id.deviceUUID), std::end(id.deviceUUID), candidate.uuid.begin());
        candidates.push_back(candidate);
    }
    const GpuChoice choice = chooseGpu(candidates, wanted);
    // An absent named GPU is only reported on stderr; construction goes on with the index the
    // choice yields.
    if (choice.namedMissing)
        std::fprintf(stderr, "kestrelune: GPU %s not found, using the first suitable GPU\n",
                     wanted.c_str());
    const size_t index = chosenGpuIndex(choice);

    physicalDevice = gpus[index];
    auto id =
        vkStruct<VkPhysicalDeviceIDProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES);
    auto props =
        vkStruct<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id);
    vkGetPhysicalDeviceProperties2(physicalDevice, &props);
    gpuName = props.properties.deviceName;
    std::copy(std::begin(id.deviceUUID), std::end(id.deviceUUID), deviceUuid.begin());
    // The usable version is the lower of what the instance asked for and what the GPU supports.
    apiVersion = std::min(instanceApiVersion, props.properties.apiVersion);
    timestampPeriod = props.properties.limits.timestampPeriod;
    // Never below 16 bytes: a GPU reporting 4 gets 16, one reporting 256 keeps 256.
    minUniformAlignment =
        std::max<uint64_t>(16, props.properties.limits.minUniformBufferOffsetAlignment);
    maxImageDimension2D = props.properties.limits.maxImageDimension2D;
    maxWorkGroupsX = props.properties.limits.maxComputeWorkGroupCount[0];
    maxWorkGroupsY = props.properties.limits.maxComputeWorkGroupCount[1];
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);
}

void Device::registerPipelines() {
    for (const PipelineEntry& entry : pipelineTable()) {
        const std::string name(entry.name);
        std::span<const uint32_t> words = embeddedShader(name);
        // Every table entry needs an embedded shader; an empty one throws before its pipeline is
        // made, and the constructor's handler then releases the pipelines already registered.
        if (words.empty()) throw std::runtime_error("no embedded shader " + name);
        createComputePipeline(name, words.data(), words.size(),
                              bindingsFromKinds(entry.kinds.data(), entry.kinds.size()));
    }
}

void Device::destroy() {
    if (device) {
        // The idle wait holds the queue mutex so nobody submits meanwhile, and no object destroyed
        // below is still in use on the GPU.
        if (vkDeviceWaitIdle) {
            std::lock_guard lock(queueMutex);
            vkDeviceWaitIdle(device);
        }
        // Each destroy call checks its function pointer because construction may have failed
        // before the device table loaded; handles are nulled so a second destroy does nothing.
        if (sampler && vkDestroySampler) vkDestroySampler(device, sampler, nullptr);
        sampler = VK_NULL_HANDLE;
        for (auto& [name, p] : pipelines) {
            if (p.pipeline && vkDestroyPipeline) vkDestroyPipeline(device, p.pipeline, nullptr);
            if (p.layout && vkDestroyPipelineLayout)
                vkDestroyPipelineLayout(device, p.layout, nullptr);
            if (p.setLayout && vkDestroyDescriptorSetLayout)
                vkDestroyDescriptorSetLayout(device, p.setLayout, nullptr);
        }
        pipelines.clear();
        // The device was created through this instance, so its destroy entry
        // exists even when the device table stopped loading part-way.
        auto destroyDevice = vkDestroyDevice;
        if (!destroyDevice && vkGetDeviceProcAddr)
            destroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(
                vkGetDeviceProcAddr(device, "vkDestroyDevice"));
        if (destroyDevice) destroyDevice(device, nullptr);
        device = VK_NULL_HANDLE;
        queue = VK_NULL_HANDLE;
        presentQueue = VK_NULL_HANDLE;
    }
    // The instance is destroyed last, after the device made from it.
    if (instance) {
        if (vkDestroyInstance) {
            vkDestroyInstance(instance, nullptr);
        } else {
            auto destroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(
                loader().vkGetInstanceProcAddr(instance, "vkDestroyInstance"));
            if (destroyInstance) destroyInstance(instance, nullptr);
        }
        instance = VK_NULL_HANDLE;
    }
}

// The buffer is allocated from the caller's pool and returned still recording; ending, submitting
// and freeing it are left to the caller.
VkCommandBuffer Device::beginOneShot(VkCommandPool pool) {
    auto alloc =
        vkStruct<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    check(vkAllocateCommandBuffers(device, &alloc, &cmd), "command buffer");
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    return cmd;
}

void Device::signalConsumed(VkSemaphore consumed, uint64_t frameIndex) {
    // Frame n's consumption is timeline value n + 1, so consuming frame 4 raises the timeline to
    // 5.
    check(raiseTimeline(device, vkGetSemaphoreCounterValue, vkSignalSemaphore, consumed,
                        frameIndex + 1),
          "signal consumed");
}

uint32_t Device::findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags wanted) const {
    // typeBits is a 32-bit mask, hence the cap at 32. The first index whose bit is set and whose
    // flags include every wanted flag wins, so typeBits 0b0110 tries type 1 before type 2.
    for (uint32_t i = 0; i < memoryProperties.memoryTypeCount && i < 32; ++i) {
        if ((typeBits & (1u << i)) &&
            (memoryProperties.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    }
    throw std::runtime_error("no suitable memory type");
}

void Device::createComputePipeline(const std::string& name, const uint32_t* words, size_t wordCount,
                                   std::vector<Binding> bindings) {
    // A second registration under one name would leave objects nobody destroys.
    if (pipelines.count(name)) throw std::runtime_error("pipeline " + name + " already exists");

    std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
    // Each binding holds one descriptor, at the index the binding names, visible to the compute
    // stage only.
    for (const Binding& b : bindings) {
        VkDescriptorSetLayoutBinding lb{};
        lb.binding = static_cast<uint32_t>(b.index);
        lb.descriptorType = descriptorTypeFor(b.kind);
        lb.descriptorCount = 1;
        lb.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        layoutBindings.push_back(lb);
    }
    auto setInfo = vkStruct<VkDescriptorSetLayoutCreateInfo>(
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setInfo.bindingCount = static_cast<uint32_t>(layoutBindings.size());
    setInfo.pBindings = layoutBindings.data();
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    check(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout),
          "descriptor set layout");

    auto layoutInfo =
        vkStruct<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = 1;
    layoutInfo.pSetLayouts = &setLayout;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    // From here each failed step destroys what the earlier steps made, newest first, before
    // throwing.
    VkResult result = vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout);
    if (result != VK_SUCCESS) {
        vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        throw VulkanError(result, "pipeline layout");
    }

    auto moduleInfo =
        vkStruct<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // codeSize is in bytes, four per SPIR-V word.
    moduleInfo.codeSize = wordCount * 4;
    moduleInfo.pCode = words;
    VkShaderModule module = VK_NULL_HANDLE;
    result = vkCreateShaderModule(device, &moduleInfo, nullptr, &module);
    if (result != VK_SUCCESS) {
        vkDestroyPipelineLayout(device, layout, nullptr);
        vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        throw VulkanError(result, "shader module");
    }

    auto pipelineInfo =
        vkStruct<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
    pipelineInfo.stage = vkStruct<VkPipelineShaderStageCreateInfo>(
        VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = layout;
    // Index -1 with no base handle means the pipeline is not derived from another.
    pipelineInfo.basePipelineIndex = -1;
    VkPipeline pipeline = VK_NULL_HANDLE;
    result = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline);
    // The module is needed only while the pipeline is created, so it is destroyed on success and
    // failure alike.
    vkDestroyShaderModule(device, module, nullptr);
    if (result != VK_SUCCESS) {
        vkDestroyPipelineLayout(device, layout, nullptr);
        vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
        throw VulkanError(result, "compute pipeline " + name);
    }
    // From here the map holds all three handles and the bindings, and destroy releases them.
    pipelines.emplace(name, ComputePipeline{setLayout, layout, pipeline, std::move(bindings)});
}

}  // namespace quorvane::motion
