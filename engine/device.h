// The engine's own Vulkan instance and device on one GPU, shared by every
// frame generation stream on that GPU.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/device_options.h"
#include "engine/function_table.h"
#include "engine/gpu_choice.h"
#include "engine/pipelines.h"
#include "engine/sync2_fallback.h"

namespace quorvane::motion {

struct Pass;
class PassBindings;

// The function table comes first; its entries are read as the device's own
// members (device.vkQueueSubmit2, device.vkCmdCopyImage, ...).
class Device : public FunctionTable {
public:
    explicit Device(const DeviceOptions& options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Releases everything the device owns; safe to call again.
    void destroy();

    // A primary command buffer from `pool`, begun for one submission.
    VkCommandBuffer beginOneShot(VkCommandPool pool);
    // Host signal of frame n's consumption: the timeline moves to n + 1.
    void signalConsumed(VkSemaphore consumed, uint64_t frameIndex);
    // Lowest allowed memory type with all `wanted` flags; throws "no suitable
    // memory type".
    uint32_t findMemoryType(uint32_t typeBits, VkMemoryPropertyFlags wanted) const;

    void createComputePipeline(const std::string& name, const uint32_t* words, size_t wordCount,
                               std::vector<Binding> bindings);
    // Checks the gathered bindings against the named pipeline and appends the pass.
    void addPass(std::vector<Pass>& passes, const std::string& pipelineName,
                 const PassBindings& bindings, VkExtent2D extent);

    // Opaque file descriptors of exportable memory and timelines, for the game's
    // device to import.
    int exportMemory(VkDeviceMemory memory);
    int exportSemaphore(VkSemaphore semaphore);

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    std::string gpuName;
    DeviceUuid deviceUuid{};
    bool performance = false;
    bool needExternalFd = false;
    bool compat = false;
    bool nullDescriptors = false;
    Sync2Mode sync2Mode = Sync2Mode::Translated;
    uint32_t instanceApiVersion = 0;
    uint32_t apiVersion = 0;
    bool hostMemoryImport = false;
    bool present = false;
    bool canPresent = false;
    bool presentTiming = false;
    VkQueue presentQueue = VK_NULL_HANDLE;
    uint32_t presentQueueFamily = 0;
    // Held around every submission, present and idle wait on the device's
    // queues, by the engine and by every other user of the device.
    std::mutex queueMutex;
    bool needHostMemory = false;
    float timestampPeriod = 1.0f;  // ns per tick; 0: the compute queue has no timestamps
    uint64_t minUniformAlignment = 256;
    // Frame sizes the GPU can take: its largest 2D image side and its largest
    // compute dispatch, read once with the other properties.
    uint32_t maxImageDimension2D = 0;
    uint32_t maxWorkGroupsX = 0;
    uint32_t maxWorkGroupsY = 0;
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    std::map<std::string, ComputePipeline> pipelines;
    VkSampler sampler = VK_NULL_HANDLE;

private:
    void build(const DeviceOptions& options);
    void createInstance();
    void choosePhysicalDevice(const std::string& wanted);
    void createDevice();
    void registerPipelines();
};

}  // namespace quorvane::motion
