// The upscaler of one swapchain: the game renders into images of the reduced
// size that this object owns, and each present scales the presented one into
// the real swapchain image (FSR 1's two compute passes, a centred
// whole-number enlargement, or one stretching blit).
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/config.h"
#include "layer/game_device.h"
#include "layer/swapchain_objects.h"
#include "layer/upscaler.h"

namespace kestrelune::layer {

class SwapchainUpscaler final : public Upscaler {
public:
    SwapchainUpscaler() = default;
    ~SwapchainUpscaler() override;
    SwapchainUpscaler(const SwapchainUpscaler&) = delete;
    SwapchainUpscaler& operator=(const SwapchainUpscaler&) = delete;

    // Fills `upscaler` for the real swapchain `swapchain` at `outputExtent`;
    // `createInfo` is the game's own request (its extent is the render size).
    // Throws VulkanError with the failed step's text after releasing
    // whatever it had made.
    static void create(double sharpness, SwapchainUpscaler& upscaler, GameDevice& gameDevice,
                       VkSwapchainKHR swapchain, const VkSwapchainCreateInfoKHR& createInfo,
                       VkExtent2D outputExtent, config::Scaling mode);
    // One 2D image with memory of its own bound, on the game's device.
    static VkImage createScalerImage(SwapchainUpscaler& upscaler, VkExtent2D extent,
                                     VkFormat format, VkImageUsageFlags usage,
                                     VkImageCreateFlags flags, VkDeviceMemory& memory);

    VkSemaphore record(VkQueue queue, std::uint32_t queueFamily, std::uint32_t imageIndex,
                       const VkSemaphore* waitSemaphores, std::uint32_t waitCount) override;
    const std::vector<VkImage>& gameImages() const override { return renderImages; }

    // Waits for the scalings still running (on this upscaler's own fences,
    // so queues the game uses meanwhile are left alone), then destroys every
    // Vulkan object of the upscaler. The swapchain's images are not its own.
    void releaseResources();

    GameDevice* gameDevice = nullptr;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkExtent2D renderExtent{};
    VkExtent2D outputExtent{};
    config::Scaling mode = config::kScalingOff;  // after the format's rule
    double sharpness = 0.0;
    bool bgr = false;
    bool fsrCapable = false;

    std::vector<VkImage> swapchainImages;
    std::vector<VkImage> renderImages;
    std::vector<VkDeviceMemory> renderMemory;
    std::vector<VkImageView> renderViews;
    std::vector<VkSemaphore> doneSemaphores;
    // One per image: signalled when that image's last scaling has run, and
    // whether such a scaling is outstanding.
    std::vector<VkFence> fences;
    std::vector<bool> inFlight;

    std::vector<VkCommandBuffer> commandBuffers;
    std::uint32_t poolQueueFamily = 0xFFFFFFFFu;
    VkCommandPool commandPool = VK_NULL_HANDLE;

    VkImage easuImage = VK_NULL_HANDLE;
    VkImage rcasImage = VK_NULL_HANDLE;
    VkDeviceMemory easuMemory = VK_NULL_HANDLE;
    VkDeviceMemory rcasMemory = VK_NULL_HANDLE;
    VkImageView easuView = VK_NULL_HANDLE;
    VkImageView rcasView = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline easuPipeline = VK_NULL_HANDLE;
    VkPipeline rcasPipeline = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    std::vector<VkDescriptorSet> easuSets;
    VkDescriptorSet rcasSet = VK_NULL_HANDLE;
    std::array<std::uint32_t, 16> easuConstants{};
    std::array<std::uint32_t, 8> rcasConstants{};

private:
    void createCommandPool(std::uint32_t queueFamily);
    void waitForScalings();
    void recordScaling(VkCommandBuffer commands, std::uint32_t imageIndex);
    void recordFsr(VkCommandBuffer commands, std::uint32_t imageIndex);
    void recordBlit(VkCommandBuffer commands, std::uint32_t imageIndex);
};

// A filled upscaler owned as the device record keeps it; throws what
// `create` throws, and when the game's device is unknown to the layer.
Owned<Upscaler> buildUpscaler(double sharpness, GameDevice* gameDevice, VkSwapchainKHR swapchain,
                              const VkSwapchainCreateInfoKHR& gameInfo, VkExtent2D outputExtent,
                              config::Scaling mode);

}  // namespace kestrelune::layer
