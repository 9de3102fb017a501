// How swapchain creation gets an engine device and a same-GPU generator.
// Both build real devices on the GPU; the creation tests, which run over a
// fake next layer without one, put doubles in their place.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "layer/game_device.h"
#include "layer/hook/surface_windows.h"
#include "layer/pacing/frame_pacer.h"
#include "layer/swapchain_objects.h"

namespace quorvane::motion {
class Device;
}

namespace kestrelune::layer {

class Generator;

// An engine device with what creation reads of it.
struct EngineChoice {
    std::shared_ptr<quorvane::motion::Device> device;
    std::string gpuName;
    std::string uuid;  // its device UUID as 32 hex digits
};

// What a same-GPU generator is built for.
struct FgRequest {
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkExtent2D extent{};
    VkImageUsageFlags usage = 0;
    std::uint32_t generatedFrames = 1;
    float flowScale = 1.0f;
    PacerConfig pacing;
};

// What a swapchain shown by the frame generation GPU is built for.
struct RemoteRequest {
    fg::NativeWindow window;
    VkSwapchainCreateInfoKHR createInfo{};  // the game's, without an old swapchain
    std::uint32_t generatedFrames = 1;
    float flowScale = 1.0f;
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    PacerConfig pacing;
};

struct GeneratorBuilders {
    // The engine-device cache's device for these arguments; throws as it does.
    std::function<EngineChoice(const std::string& gpu, bool performance, bool dual, bool present)>
        engine;
    // The FgSwapchain; throws as its constructor does.
    std::function<Owned<Generator>(GameDevice&, const EngineChoice&, const FgRequest&)> sameGpu;
    // The swapchain shown by the frame generation GPU; throws as its
    // constructor does.
    std::function<Owned<RemoteSwapchain>(GameDevice&, const EngineChoice&, const RemoteRequest&)>
        remote;
    // The DualGpuSwapchain, for the swapchain made from `createInfo`; throws as
    // its constructor does.
    std::function<Owned<Generator>(GameDevice&, const EngineChoice&,
                                   const VkSwapchainCreateInfoKHR& createInfo, const FgRequest&)>
        dualGpu;
};

// The real builders until a test replaces them; read without a lock, so a
// test sets them before any swapchain is created.
GeneratorBuilders& generatorBuilders();

}  // namespace kestrelune::layer
