// A scripted stand-in for whatever sits below the layer (another layer or
// the loader's last link): fake dispatchable handles, the link records the
// loader would chain into creation, and a recorder of every call the layer
// makes downwards. Its functions are plain C entry points that route to the
// one FakeNextLayer installed at the moment.
#pragma once

#include <vulkan/vulkan_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/present_timing_decls.h"
#include "layer/loader_interface.h"

namespace kestrelune::layer::test {

// A dispatchable handle: its first word is the dispatch key.
struct FakeObject {
    void* dispatch = nullptr;
    int id = 0;
};

// What the fake saw of one vkCreateDevice request.
struct DeviceRequest {
    const VkDeviceCreateInfo* info = nullptr;  // the pointer passed down
    std::vector<std::string> extensions;
    std::vector<VkStructureType> chain;  // sTypes in order
    std::vector<const void*> nodes;      // node addresses, valid only during the call
    bool timelineRequested = false;      // some record in the chain asks for timelines
    bool presentTimingRequested = false;
    bool presentId2Requested = false;
    bool bufferDeviceAddressRequested = false;  // a setting of the game's own
    bool samplerAnisotropyRequested = false;    // likewise
    const void* linkSeen = nullptr;             // the device link the request arrived with
};

// One presentation report waiting in the fake's timing queue.
struct FakePastTiming {
    std::vector<VkPresentStageTimeEXT> stages;
};

// What the fake saw of one vkQueuePresentKHR.
struct PresentRequest {
    const void* pNext = nullptr;         // the chain as it arrived
    std::vector<VkStructureType> chain;  // sTypes in order
    // The first present-timings request of the chain and its first entry,
    // copied; zero when the chain holds none.
    VkPresentTimingsInfoEXT timings{};
    VkPresentTimingInfoEXT timing{};
    // The request's swapchains, image indices and wait semaphores, copied.
    std::vector<VkSwapchainKHR> swapchains;
    std::vector<std::uint32_t> imageIndices;
    std::vector<VkSemaphore> waits;
};

struct InstanceRequest {
    const VkInstanceCreateInfo* info = nullptr;
    std::vector<std::string> extensions;
};

class FakeNextLayer {
public:
    FakeNextLayer();
    ~FakeNextLayer();
    FakeNextLayer(const FakeNextLayer&) = delete;
    FakeNextLayer& operator=(const FakeNextLayer&) = delete;

    static FakeNextLayer& current();

    // Script.
    std::set<std::string> missing;  // names the lookups answer null for
    std::function<VkResult(const InstanceRequest&)> instanceResult;  // default VK_SUCCESS
    std::function<VkResult(const DeviceRequest&)> deviceResult;      // default VK_SUCCESS
    std::vector<std::string> deviceExtensions;                       // what the GPU offers
    std::uint32_t deviceApiVersion = VK_API_VERSION_1_3;
    bool timelineFeature = true;
    bool presentTimingFeature = true;
    bool presentId2Feature = true;
    int physicalDevicesPerInstance = 1;
    // Called inside the next layer's vkQueueSubmit (and submit2 variants).
    std::function<void(VkQueue)> onSubmit;
    // After instance creation, answer these names with this function instead
    // (the loader's last link answers with the top of the chain then).
    std::map<std::string, PFN_vkVoidFunction> lateAnswers;
    // Present timing of every swapchain alike.
    VkResult timingQueueSizeResult = VK_SUCCESS;
    VkResult timingPropertiesResult = VK_SUCCESS;
    std::uint64_t refreshDuration = 0;       // ns, as the timing properties report it
    std::deque<FakePastTiming> pastTimings;  // drained oldest first
    // Results of the next past-timing queries, one each, instead of the
    // natural one (VK_INCOMPLETE while reports stay behind); a negative one
    // hands out nothing.
    std::deque<VkResult> pastTimingResults;
    // Results of the next presents, one each; VK_SUCCESS once used up.
    std::deque<VkResult> presentResults;
    // Swapchains: results of the next creations, one each (VK_SUCCESS once
    // used up); every swapchain has `swapchainImageCount` images.
    std::deque<VkResult> swapchainResults;
    std::uint32_t swapchainImageCount = 3;
    // Results of the next acquisitions, one each; VK_SUCCESS with image 0
    // once used up.
    std::deque<VkResult> acquireResults;
    // What the surface reports; present-timing support is reported through
    // the capabilities2 query only when `surfacePresentTiming` is set.
    VkSurfaceCapabilitiesKHR surfaceCapabilities{};
    std::vector<VkPresentModeKHR> presentModes{
        VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
    bool surfacePresentTiming = false;
    VkPresentTimingSurfaceCapabilitiesEXT presentTimingCapabilities{};
    // Results of the next surface creations, one each (VK_SUCCESS once used
    // up); a failed one still writes a fresh handle, as a careless driver may.
    std::deque<VkResult> surfaceResults;
    // Images: results of the next creations, one each (VK_SUCCESS once used
    // up); the usage of every create info that reached the fake, in order.
    std::deque<VkResult> imageResults;
    std::vector<VkImageUsageFlags> imageUsages;
    bool created = false;               // the layer finished creating an instance
    std::atomic<int> deviceLookups{0};  // calls of the next vkGetDeviceProcAddr

    // Every device extension the layer may add, for a fully capable GPU.
    static std::vector<std::string> everyExtension();

    // Recorder.
    std::vector<std::string> calls() const;
    void clearCalls();
    void record(const std::string& call);
    std::vector<InstanceRequest> instanceRequests;
    std::vector<DeviceRequest> deviceRequests;
    std::vector<PresentRequest> presents;
    std::uint32_t timingQueueSize = 0;  // the last size set
    // Copies of every swapchain create info that reached the fake (the
    // pNext chain is not copied), and the handles it handed out.
    std::vector<VkSwapchainCreateInfoKHR> swapchainRequests;
    std::vector<VkSwapchainKHR> swapchainsCreated;
    std::vector<VkSwapchainKHR> swapchainsDestroyed;
    // Each pair that reached vkSetHdrMetadataEXT, in order.
    std::vector<std::pair<VkSwapchainKHR, VkHdrMetadataEXT>> hdrMetadata;
    // The image lists the fake hands out for a swapchain.
    static VkImage swapchainImage(VkSwapchainKHR swapchain, std::uint32_t index);
    int pastTimingQueries = 0;

    // Handles made by the fake, kept alive for the whole test.
    FakeObject* newObject(void* dispatch);
    std::vector<VkPhysicalDevice> physicalDevicesOf(VkInstance instance);
    VkQueue queueOf(VkDevice device, std::uint32_t family, std::uint32_t index);
    VkCommandBuffer commandBufferOf(VkDevice device);

    PFN_vkGetInstanceProcAddr getInstanceProcAddr() const;
    PFN_vkGetDeviceProcAddr getDeviceProcAddr() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::deque<FakeObject> objects_;
    std::deque<int> dispatchKeys_;
    std::map<VkInstance, std::vector<VkPhysicalDevice>> physicalDevices_;
    std::map<std::tuple<VkDevice, std::uint32_t, std::uint32_t>, VkQueue> queues_;
    FakeNextLayer* previous_ = nullptr;
};

// Builds what the loader would pass to the layer's vkCreateInstance: the
// game's create info with a link record in front, whose next lookup is the
// fake's.
class InstanceChain {
public:
    InstanceChain(const VkInstanceCreateInfo& gameInfo, FakeNextLayer& fake);
    const VkInstanceCreateInfo* info() const { return &info_; }
    LayerInstanceCreateInfo link;

private:
    LayerInstanceLink next_{};
    VkInstanceCreateInfo info_{};
};

// The same for vkCreateDevice, with the loader-data callback record too.
class DeviceChain {
public:
    DeviceChain(const VkDeviceCreateInfo& gameInfo, FakeNextLayer& fake, bool withCallback = true);
    const VkDeviceCreateInfo* info() const { return &info_; }
    LayerDeviceCreateInfo callback;
    LayerDeviceCreateInfo link;
    LayerDeviceLink next{};
    LayerDeviceLink below{};  // where the link must point once the layer passed it

private:
    VkDeviceCreateInfo info_{};
};

// The loader-data callback the DeviceChain hands out.
VkResult VKAPI_CALL fakeSetDeviceLoaderData(VkDevice device, void* object);

// Creates an instance through the layer with the fake below it.
VkInstance createInstanceThroughLayer(FakeNextLayer& fake, const VkInstanceCreateInfo& gameInfo,
                                      VkResult* result = nullptr);
VkInstance createInstanceThroughLayer(FakeNextLayer& fake,
                                      std::uint32_t apiVersion = VK_API_VERSION_1_3,
                                      VkResult* result = nullptr);
// Creates a device through the layer on the instance's first physical device.
VkDevice createDeviceThroughLayer(FakeNextLayer& fake, VkPhysicalDevice physicalDevice,
                                  const VkDeviceCreateInfo& gameInfo, VkResult* result = nullptr);

// A game's instance and device made through the layer with plain requests,
// and the device's first queue as the layer hands it out. Both are destroyed
// through the layer, device first, when this goes; the fake must outlive it.
struct PlainGameDevice {
    explicit PlainGameDevice(FakeNextLayer& fake);
    ~PlainGameDevice();
    PlainGameDevice(const PlainGameDevice&) = delete;
    PlainGameDevice& operator=(const PlainGameDevice&) = delete;

    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
};

}  // namespace kestrelune::layer::test
