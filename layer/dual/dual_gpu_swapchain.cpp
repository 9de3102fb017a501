// Building and tearing down the dual-GPU generator.
#include "layer/dual/dual_gpu_swapchain.h"

#include <stdexcept>

#include "common/env.h"
#include "engine/timeline_raise.h"
#include "engine/vk_struct.h"
#include "layer/dump/dump_settings.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// Alignment handed to the shared host allocation. A host pointer imported through
// VK_EXT_external_memory_host must meet the device's minimum import alignment.
constexpr std::size_t kHostAlignment = 65536;
// How long the engine gets to reach what the bridge's submissions wait for
// before the host releases those waits itself.
constexpr std::uint64_t kEngineFinishNs = 2'000'000'000;

// Any KESTRELUNE_NO_TARGETS, even an empty one, turns off target present times.
PacerConfig withEnvironment(PacerConfig pacing) {
    if (envSetEvenEmpty("KESTRELUNE_NO_TARGETS")) pacing.targetTimes = false;
    return pacing;
}

}  // namespace

// `pacer` is built from the member `pacerConfig`, so `pacerConfig` must be declared before `pacer`
// in the class.
DualGpuSwapchain::DualGpuSwapchain(float flowScale, GameDevice& game,
                                   std::shared_ptr<quorvane::motion::Device> engine,
                                   VkSwapchainKHR target,
                                   const VkSwapchainCreateInfoKHR& createInfo,
                                   std::uint32_t generated, const PacerConfig& config)
    : gameDevice(&game),
      engineDevice(std::move(engine)),
      swapchain(target),
      extent(createInfo.imageExtent),
      format(createInfo.imageFormat),
      generatedFrames(generated),
      pacerConfig(withEnvironment(config)),
      pacer(pacerConfig, generated) {
    presentTiming = std::make_unique<PresentTiming>(game, swapchain, pacer, pacerConfig);
    // Checked before any engine object exists, so failing here needs no cleanup beyond the
    // members.
    if (!game.hostMemoryImport || !game.vkGetMemoryHostPointerPropertiesEXT)
        throw std::runtime_error(
            "the game's GPU can't import host memory (VK_EXT_external_memory_host)");
    const DumpSettings dump = dumpSettingsFromEnvironment();
    dumpFrameIndex = dump.frame;
    dumpDirectory = dump.directory;
    const auto frameFormat = dualFrameFormat(format);
    if (!frameFormat) throw std::runtime_error(unsupportedDualFormat(format));
    // A throwing constructor never runs the destructor, so everything built inside this block is
    // released by `stop` before the exception is rethrown.
    try {
        quorvane::motion::ContextOptions options;
        options.width = extent.width;
        options.height = extent.height;
        options.hdr = isHdrColourSpace(createInfo.imageColorSpace);
        options.flowScale = flowScale;
        options.generatedFrames = static_cast<std::int32_t>(generatedFrames);
        options.exportable = false;
        options.format = static_cast<std::uint32_t>(frameFormat->engineFormat);
        context = std::make_unique<quorvane::motion::Context>(*engineDevice, options);
        frames = std::make_unique<SharedFrameBuffer>(extent, generatedFrames, kHostAlignment,
                                                     frameFormat->bytesPerPixel);
        // The bridge is built over the context and the shared frames. `importOnGame` needs
        // `frames->data`, so it must come after `frames`.
        bridge = std::make_unique<Bridge>(*engineDevice, *context, *frames);
        importOnGame();
        std::uint32_t count = 0;
        check(game.vkGetSwapchainImagesKHR(game.device, swapchain, &count, nullptr),
              "swapchain images");
        images.resize(count);
        check(game.vkGetSwapchainImagesKHR(game.device, swapchain, &count, images.data()),
              "swapchain images");
        // The second call may write fewer images than the first reported; this trims the vector to
        // that count.
        images.resize(count);
        createSlots();
    } catch (...) {
        stop();
        throw;
    }
}

// `stop` is guarded by `stopped`, so an earlier explicit `stop` makes this a no-op.
DualGpuSwapchain::~DualGpuSwapchain() {
    stop();
}

// Wraps the shared host allocation in a buffer on the game's GPU. The memory type must suit both
// the buffer's requirements and the host pointer, and a host-visible type is preferred.
void DualGpuSwapchain::importOnGame() {
    const GameDevice& game = *gameDevice;
    auto external = vkStruct<VkExternalMemoryBufferCreateInfo>(
        VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO);
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    auto info = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, &external);
    info.size = frames->totalBytes;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    check(game.vkCreateBuffer(game.device, &info, nullptr, &gameBuffer), "shared frame buffer");

    auto pointer = vkStruct<VkMemoryHostPointerPropertiesEXT>(
        VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT);
    check(game.vkGetMemoryHostPointerPropertiesEXT(
              game.device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, frames->data,
              &pointer),
          "host pointer properties");
    VkMemoryRequirements needs{};
    game.vkGetBufferMemoryRequirements(game.device, gameBuffer, &needs);
    const std::uint32_t allowed = needs.memoryTypeBits & pointer.memoryTypeBits;
    if (allowed == 0)
        throw std::runtime_error("the game's GPU has no memory type for the shared frames");
    VkPhysicalDeviceMemoryProperties memory{};
    // Without this entry point `memory` stays zeroed. The first search then finds nothing and the
    // fallback picks the lowest allowed type.
    if (game.vkGetPhysicalDeviceMemoryProperties)
        game.vkGetPhysicalDeviceMemoryProperties(game.physicalDevice, &memory);
    // 32 means no type has been chosen yet. Example: allowed = 0b0110 with only type 2
    // host-visible picks 2; with neither host-visible, the second loop takes type 1 and stops.
    std::uint32_t type = 32;
    for (std::uint32_t i = 0; i < memory.memoryTypeCount && i < 32; ++i)
        if ((allowed & (1u << i)) &&
            (memory.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
            type = i;
            break;
        }
    for (std::uint32_t i = 0; type == 32 && i < 32; ++i)
        if (allowed & (1u << i)) type = i;

    auto import = vkStruct<VkImportMemoryHostPointerInfoEXT>(
        VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT);
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    import.pHostPointer = frames->data;
    auto allocate = vkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &import);
    allocate.allocationSize = frames->totalBytes;
    allocate.memoryTypeIndex = type;
    check(game.vkAllocateMemory(game.device, &allocate, nullptr, &gameMemory),
          "import shared frames");
    check(game.vkBindBufferMemory(game.device, gameBuffer, gameMemory, 0), "bind shared frames");
}

// Gives each slot one fence and one submitted flag per generated frame, which is what
// presentHeld's index k relies on.
void DualGpuSwapchain::createSlots() {
    const GameDevice& game = *gameDevice;
    for (CopyBackSlot& slot : slots) {
        createSlotObjects(game, slot, generatedFrames);
        for (std::uint32_t k = 0; k < generatedFrames; ++k) {
            slot.generatedFences.push_back(createGameFence(game));
            slot.generatedSubmitted.push_back(false);
        }
    }
}

// Slots not in use are skipped. Each wait gives up after kSlotWaitSeconds, so teardown cannot hang
// on a lost fence.
void DualGpuSwapchain::waitForSlotFences() {
    const GameDevice& game = *gameDevice;
    for (const CopyBackSlot& slot : slots) {
        if (!slot.inUse) continue;
        waitForSlot(game, slot, kSlotWaitSeconds);
        for (std::size_t k = 0; k < slot.generatedFences.size(); ++k)
            if (slot.generatedSubmitted[k])
                waitForFence(game, slot.generatedFences[k], kSlotWaitSeconds);
    }
}

void DualGpuSwapchain::joinWorker() {
    {
        // Setting the flag under the lock keeps the worker from missing it between its predicate
        // check and its sleep.
        std::lock_guard lock(jobMutex);
        stopping = true;
    }
    jobReady.notify_all();
    // The worker returns on `stopping` even with jobs queued, so the join does not wait for them.
    if (worker.joinable()) worker.join();
}

void DualGpuSwapchain::stopAtExit() {
    joinWorker();
}

void DualGpuSwapchain::releaseEngineWaits() noexcept {
    if (!bridge || !context || engineWaitTarget == 0) return;
    // Usually the engine reaches the target itself within two seconds and nothing more is needed.
    if (context->waitProgress(engineWaitTarget, kEngineFinishNs) == VK_SUCCESS) return;
    // The engine will not get there (its frame never came): the host ends
    // those waits, or the bridge's idle wait would never return.
    quorvane::motion::Device& engine = *engineDevice;
    // Raises the engine's progress timeline to the target on the host, so waits that would never
    // be met are released.
    quorvane::motion::raiseTimeline(engine.device, engine.vkGetSemaphoreCounterValue,
                                    engine.vkSignalSemaphore, context->progress(),
                                    engineWaitTarget);
}

void DualGpuSwapchain::stop() {
    if (stopped) return;
    stopped = true;
    // The worker is joined first, so no job is touching GPU objects or `engineWaitTarget` while
    // they are released.
    joinWorker();
    const GameDevice& game = *gameDevice;
    // With no game device there is nothing to wait for; the waits run before any fence or slot
    // object is destroyed.
    if (game.device) waitForSlotFences();
    for (CopyBackSlot& slot : slots) {
        for (VkFence fence : slot.generatedFences)
            game.vkDestroyFence(game.device, fence, nullptr);
        destroySlotObjects(game, slot);
        slot = CopyBackSlot{};
    }
    slots.destroyCommandPool(game);
    // The buffer goes before the imported memory it is bound to, and both go before `frames` owns
    // no pointer anymore.
    if (gameBuffer) game.vkDestroyBuffer(game.device, gameBuffer, nullptr);
    gameBuffer = VK_NULL_HANDLE;
    if (gameMemory) game.vkFreeMemory(game.device, gameMemory, nullptr);
    gameMemory = VK_NULL_HANDLE;
    // Must come before `bridge.reset()`: the bridge's submissions still wait on progress values.
    releaseEngineWaits();
    bridge.reset();
    context.reset();
    frames.reset();
    held.valid = false;
    // Queued jobs hold fences that were just destroyed.
    jobs.clear();
}

}  // namespace kestrelune::layer
