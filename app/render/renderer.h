// The settings app's Vulkan renderer for its ImGui frames: into the window's
// swapchain, or offscreen into one image for the page screenshots. ImGui's
// Vulkan backend records the draw data; this record owns what it is given.
#pragma once

#include <backends/imgui_impl_vulkan.h>
#include <vulkan/vulkan.h>

#include <cstdint>

struct ImDrawData;

namespace kestrelune::ui {

struct Platform;

struct Renderer {
    Platform* platform = nullptr;  // null offscreen
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t queueFamily = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ImGui_ImplVulkanH_Window vkWindow;
    bool swapchainRebuild = false;
    std::int32_t width = 0;  // offscreen size; 0 for a window
    std::int32_t height = 0;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    // The backend of this ImGui version needs a descriptor pool from us.
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    bool backendReady = false;

    // Builds the renderer into `out`; needs the ImGui context with its fonts
    // set up. A window renderer takes its size from the platform; an
    // offscreen one (null platform) is width x height. Throws
    // std::runtime_error; on failure everything built so far is released
    // and `out` is null.
    static void create(Renderer*& out, Platform* platform, int width, int height);
    // Before every ImGui frame: follows the window's size.
    static void checkResize(Renderer* renderer);
    // Records, submits and, for a window, presents one frame; an offscreen
    // frame is finished, in TRANSFER_SRC_OPTIMAL layout, when this returns.
    static void renderFrame(Renderer* renderer, ImDrawData* drawData);
    // Waits for the GPU, releases everything and frees the record.
    static void destroy(Renderer* renderer);
};

// Frees the record alone.
void destroyRendererRecord(Renderer* renderer);

// The result check handed to ImGui's backend: a negative result throws.
void checkVkResult(VkResult result);

// The window background, also the clear colour (R, G, B).
inline constexpr float kClearColour[4] = {10.0f / 255.0f, 18.0f / 255.0f, 34.0f / 255.0f, 1.0f};

}  // namespace kestrelune::ui
