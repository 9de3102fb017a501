// Frame generation on the game's own GPU. The engine runs on a device of its
// own on that GPU; the two devices share the engine's frame images and its
// two timelines through exported memory and semaphores. Each present copies
// the game's image into the engine, has the engine generate the in-between
// frames, copies each into a swapchain image of its own and presents it, then
// presents the game's image.
#pragma once

#include <vulkan/vulkan_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/motion.h"
#include "layer/depth/depth_choice.h"
#include "layer/game_device.h"
#include "layer/game_side/slot_ring.h"
#include "layer/generator.h"
#include "layer/pacing/frame_pacer.h"
#include "layer/pacing/present_timing.h"
#include "layer/same_gpu/fg_rules.h"
#include "layer/same_gpu/imported_image.h"

namespace kestrelune::layer {

// A slot comes back to a present this many frames later, once its fence
// says the GPU is done with it.
constexpr std::size_t kFrameSlotCount = 8;

class FgSwapchain : public Generator {
public:
    // Built right after the game's real swapchain, with its format, extent
    // and usage; throws, freeing all it made, when frame generation cannot
    // run on it ("swapchain has no transfer usage" without both transfer
    // bits). The engine device is kept until the context built on it is gone.
    FgSwapchain(GameDevice& game, std::shared_ptr<quorvane::motion::Device> engine,
                VkSwapchainKHR swapchain, VkFormat format, VkExtent2D extent,
                VkImageUsageFlags usage, std::uint32_t generatedFrames, float flowScale,
                const PacerConfig& pacing);
    ~FgSwapchain() override;
    FgSwapchain(const FgSwapchain&) = delete;
    FgSwapchain& operator=(const FgSwapchain&) = delete;

    VkResult present(VkQueue queue, std::uint32_t queueFamily, const VkPresentInfoKHR* info,
                     PFN_vkQueuePresentKHR next) override;
    const GeneratorStats& stats() const override { return statistics; }

    // Seconds on a steady clock, read at each game present for pacing. A
    // test gives a clock of its own, so that the schedule is known.
    using Clock = double (*)();
    void useClock(Clock clock) { presentClock = clock; }

private:
    // How long a slot's fence gets before its frame counts as stuck on the GPU.
    static constexpr std::uint32_t kSlotWaitSeconds = 5;

    // Everything after the game's copy was submitted: scheduling, the
    // engine's frame, the generated presents and the slot's fence. Returns
    // the result the generated presents stopped with (VK_SUCCESS if none)
    // and in `generated` how many frames the engine was asked for.
    VkResult generateAndShow(VkQueue queue, GameSlot& slot, PFN_vkQueuePresentKHR next,
                             double& delay, std::uint32_t& generated);
    // Writes frame n's images as files once the slot's copies and the
    // engine's frame are done: only the `generated` frames made this time.
    void dumpImages(std::uint64_t n, std::uint32_t generated, const GameSlot& slot);
    // Fences the slot after the real frame's present, signalling the
    // engine's `consumed` timeline to `consumedValue` unless it is 0.
    // Returns what failed; a frame whose fence could not be submitted at all
    // leaves its work unfenced.
    std::optional<std::string> endFrame(VkQueue queue, GameSlot& slot,
                                        std::uint64_t consumedValue) noexcept;
    VkResult presentReal(VkQueue queue, const GameSlot& slot, const VkPresentInfoKHR& info,
                         PFN_vkQueuePresentKHR next, double delay);
    void initialiseLayouts(VkQueue queue);
    void waitForSlots(const char* why);
    void importShared();
    // Frees what the GPU is done with; whatever it may still use is left
    // alone rather than freed under it.
    void releaseImageResources() noexcept;
    // The staging buffer the game's depth values pass through.
    void createDepthBuffer();
    // This frame's depth: the image to copy, the engine's depth mode and the
    // log line when found turns to not found or back.
    DepthFrame chooseDepth();
    // Whether 16-bit depth can be converted here, making its image on first
    // need.
    bool depth16Ready();
    // The game's depth image into the engine's depth input of frame n, after
    // the colour copy in the same command buffer.
    void recordDepthCopy(VkCommandBuffer commands, std::uint64_t n) const;
    void releaseDepthResources() noexcept;
    // Lets every wait on the shared timelines end, by host signals when the
    // engine does not get there in time.
    void finishTimelines() noexcept;

    GameDevice* gameDevice;
    std::shared_ptr<quorvane::motion::Device> engineDevice;
    std::unique_ptr<quorvane::motion::Context> context;
    VkSwapchainKHR swapchain;
    VkFormat format;
    std::uint32_t width;
    std::uint32_t height;
    bool hdr = false;
    std::uint32_t generatedFrames;
    std::vector<VkImage> swapchainImages;
    std::array<ImportedImage, 2> inputs{};
    bool depthEnabled = false;
    std::array<ImportedImage, 2> depthInputs{};
    VkBuffer depthBuffer = VK_NULL_HANDLE;
    VkDeviceMemory depthBufferMemory = VK_NULL_HANDLE;
    DepthImageChoice depthChoice;
    VkImage depth16Image = VK_NULL_HANDLE;
    VkDeviceMemory depth16Memory = VK_NULL_HANDLE;
    std::int32_t depth16State = -1;  // -1 not checked, 0 can't convert, 1 depth16Image made
    bool depthReported = false;
    std::uint32_t frameDepthMode = 0;
    std::vector<ImportedImage> outputs;
    VkSemaphore progress = VK_NULL_HANDLE;
    VkSemaphore consumed = VK_NULL_HANDLE;
    SlotRing<GameSlot, kFrameSlotCount> slots;
    bool layoutsReady = false;
    std::uint64_t frameIndex = 0;
    std::uint64_t dumpFrame = 0;  // the real frame to dump; 0: none
    std::string dumpDirectory;
    // A submission that no slot fence covers may still be pending: nothing the
    // queue may use can be freed safely any more.
    bool unfencedWork = false;
    GeneratorStats statistics;
    PacerConfig pacing;
    FramePacer pacer;
    Clock presentClock = nullptr;  // null: the steady clock
    std::unique_ptr<PresentTiming> timing;
};

}  // namespace kestrelune::layer
