/*
 * Sets up and tears down same-GPU frame generation for one game swapchain. The constructor builds
 * the engine context, imports its input, depth and output images and its progress and consumed
 * timelines into the game's device, and makes each slot's objects. initialiseLayouts must run once
 * on a game queue before the imported images are copied to or from, since it moves them all to the
 * general layout. Teardown first lets every timeline wait end, then frees only what the slot
 * fences show finished, and drops the context last. The unfencedWork flag makes both waitForSlots
 * and teardown refuse to treat the GPU as idle.
 */
#include "layer/same_gpu/fg_swapchain.h"

#include <stdexcept>

#include "common/env.h"
#include "engine/timeline_raise.h"
#include "engine/vk_struct.h"
#include "layer/dump/dump_settings.h"
#include "layer/environment.h"
#include "layer/log.h"
#include "layer/same_gpu/copy_commands.h"
#include "layer/same_gpu/fg_rules.h"

namespace kestrelune::layer {

using quorvane::motion::check;
using quorvane::motion::vkStruct;

namespace {

// How long the engine gets to finish its last frames before the game's side
// stops waiting for it: a few frames' time even on a software GPU, and short
// enough that a game waiting for its queue is not taken for hung.
constexpr std::uint64_t kEngineFinishNs = 2'000'000'000;

// KESTRELUNE_NO_TARGETS set to anything, even an empty value, turns target times off; the rest of
// the caller's config is kept.
PacerConfig withEnvironment(PacerConfig pacing) {
    if (envSetEvenEmpty("KESTRELUNE_NO_TARGETS")) pacing.targetTimes = false;
    return pacing;
}

}  // namespace

// pacer is built from the pacing member rather than the argument, so it sees the environment
// override; this relies on pacing being declared before pacer.
FgSwapchain::FgSwapchain(GameDevice& game, std::shared_ptr<quorvane::motion::Device> engine,
                         VkSwapchainKHR target, VkFormat imageFormat, VkExtent2D extent,
                         VkImageUsageFlags usage, std::uint32_t generated, float flowScale,
                         const PacerConfig& config)
    : gameDevice(&game),
      engineDevice(std::move(engine)),
      swapchain(target),
      format(imageFormat),
      width(extent.width),
      height(extent.height),
      generatedFrames(generated),
      pacing(withEnvironment(config)),
      pacer(pacing, generated) {
    // Checked before anything is built, so this throw needs no cleanup; every later failure goes
    // through the catch below.
    if (!hasTransferUsage(usage)) throw std::runtime_error("swapchain has no transfer usage");
    try {
        timing = std::make_unique<PresentTiming>(game, swapchain, pacer, pacing);
        hdr = isHdrFormat(format);
        const DumpSettings dump = dumpSettingsFromEnvironment();
        dumpFrame = dump.frame;
        dumpDirectory = dump.directory;
        quorvane::motion::ContextOptions options;
        options.width = width;
        options.height = height;
        options.hdr = hdr;
        options.flowScale = flowScale;
        options.generatedFrames = static_cast<std::int32_t>(generatedFrames);
        options.exportable = true;
        // depthEnabled is copied from options.depth after the context is made and must be set
        // before importShared, which reads it to decide whether depth images and the staging
        // buffer are made.
        options.depth = depthTrackingEnabled();
        context = std::make_unique<quorvane::motion::Context>(*engineDevice, options);
        depthEnabled = options.depth;
        importShared();

        // Two-call enumeration: the first call only counts and the second fills; the resize after
        // it trims to how many the driver wrote.
        std::uint32_t count = 0;
        game.vkGetSwapchainImagesKHR(game.device, swapchain, &count, nullptr);
        swapchainImages.resize(count);
        game.vkGetSwapchainImagesKHR(game.device, swapchain, &count, swapchainImages.data());
        swapchainImages.resize(count);

        for (GameSlot& slot : slots)
            createSlotObjects(game, slot, generatedFrames);
    } catch (...) {
        // Frees whatever part was built before the throw, then rethrows so the caller sees the
        // first failure.
        releaseImageResources();
        throw;
    }
}

FgSwapchain::~FgSwapchain() {
    releaseImageResources();
}

// Each shared engine object is exported from the engine's device as a descriptor and imported into
// the game's device, in this order: both colour inputs, then both depth inputs and the staging
// buffer when depth is on, then every output, then both timelines. The import helpers take each
// descriptor over and close it themselves on failure.
void FgSwapchain::importShared() {
    quorvane::motion::Device& engine = context->device();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const quorvane::motion::Image& image = context->inputs()[i];
        inputs[i] = importImage(*gameDevice, image, engine.exportMemory(image.memory));
    }
    if (depthEnabled) {
        for (std::size_t i = 0; i < depthInputs.size(); ++i) {
            const quorvane::motion::Image& image = context->depth()[i];
            depthInputs[i] = importImage(*gameDevice, image, engine.exportMemory(image.memory));
        }
        createDepthBuffer();
    }
    for (const quorvane::motion::Image& image : context->outputs())
        outputs.push_back(importImage(*gameDevice, image, engine.exportMemory(image.memory)));
    progress = importTimelineSemaphore(*gameDevice, engine.exportSemaphore(context->progress()));
    consumed = importTimelineSemaphore(*gameDevice, engine.exportSemaphore(context->consumed()));
}

// Records one barrier moving every imported image from undefined to general layout into slot 0's
// copy commands, submits it with slot 0's fence and blocks on it. The fence is then reset and the
// slot unmarked, so the first present finds slot 0 free.
void FgSwapchain::initialiseLayouts(VkQueue queue) {
    const GameDevice& game = *gameDevice;
    GameSlot& first = slots[0];
    game.vkResetCommandBuffer(first.copyCommands, 0);
    auto begin = vkStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    game.vkBeginCommandBuffer(first.copyCommands, &begin);
    std::vector<VkImageMemoryBarrier> barriers;
    auto toGeneral = [&](VkImage image) {
        auto barrier = vkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        barriers.push_back(barrier);
    };
    for (const ImportedImage& input : inputs)
        toGeneral(input.image);
    for (const ImportedImage& input : depthInputs)
        if (input.image) toGeneral(input.image);
    for (const ImportedImage& output : outputs)
        toGeneral(output.image);
    game.vkCmdPipelineBarrier(first.copyCommands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                              VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                              static_cast<std::uint32_t>(barriers.size()), barriers.data());
    check(game.vkEndCommandBuffer(first.copyCommands), "initial layouts");
    // A fence of our own rather than an idle queue: the game's other work on
    // the queue is none of this wait's business, and the wait stays bounded.
    submit(game, queue, first.copyCommands, {}, {}, {}, {}, first.fence, "initial layouts");
    first.inUse = true;
    // If the GPU has not finished, the slot stays marked in use with its fence pending when the
    // throw leaves.
    if (!waitForSlot(game, first, kSlotWaitSeconds))
        throw std::runtime_error("the initial layouts did not finish on the GPU");
    check(game.vkResetFences(game.device, 1, &first.fence), "reset fence");
    first.inUse = false;
    layoutsReady = true;
}

// why names the step that needs the GPU off the slots. Work that no fence covers cannot be waited
// for, so it fails at once.
void FgSwapchain::waitForSlots(const char* why) {
    if (unfencedWork)
        throw std::runtime_error(std::string("frame generation can't go on after ") + why +
                                 ": earlier copies may still be running");
    for (const GameSlot& slot : slots)
        if (slot.inUse && !waitForSlot(*gameDevice, slot, kSlotWaitSeconds))
            throw std::runtime_error(std::string("frame generation can't go on after ") + why +
                                     ": an earlier frame is still on the GPU");
}

void FgSwapchain::finishTimelines() noexcept {
    const GameDevice& game = *gameDevice;
    if (!context || !progress || !game.vkGetSemaphoreCounterValue) return;
    const FinalTimelines final = finalTimelines(context->submitted(), generatedFrames);
    // finalTimelines gives the last values the shared timelines must reach for the frames
    // submitted; a progress value of 0 means nothing was submitted to wait for.
    if (final.progress == 0) return;
    auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    info.semaphoreCount = 1;
    info.pSemaphores = &progress;
    info.pValues = &final.progress;
    // The engine gets kEngineFinishNs to reach the value itself. A missing vkWaitSemaphores or any
    // other result falls through to the host signal below.
    if (game.vkWaitSemaphores &&
        game.vkWaitSemaphores(game.device, &info, kEngineFinishNs) == VK_SUCCESS)
        return;
    // The engine stalled: the game's copies still wait for frames it will not
    // finish, and any wait of the game's for its queue would never end.
    std::uint64_t value = 0;
    if (game.vkGetSemaphoreCounterValue(game.device, progress, &value) != VK_SUCCESS ||
        value >= final.progress)
        return;
    // Lifting progress to its final value from the host lets the game's copies that wait on it
    // run, so their slot fences can signal.
    if (quorvane::motion::raiseTimeline(game.device, game.vkGetSemaphoreCounterValue,
                                        game.vkSignalSemaphore, progress,
                                        final.progress) == VK_SUCCESS)
        log("frame generation stalled; its waits were released");
}

void FgSwapchain::releaseImageResources() noexcept {
    const GameDevice& game = *gameDevice;
    if (!game.device) {
        context.reset();
        return;
    }
    // Done first: a slot whose copy waits on progress would otherwise never reach its fence, and
    // each slot wait below would time out.
    finishTimelines();

    // Only what the GPU is seen to be done with is freed.
    bool idle = !unfencedWork;
    for (GameSlot& slot : slots) {
        // A slot still pending after its wait keeps its objects and marks the whole teardown not
        // idle. That in turn keeps the pool, semaphores and images alive.
        if (slot.inUse && !waitForSlot(game, slot, kSlotWaitSeconds)) {
            idle = false;
            continue;
        }
        destroySlotObjects(game, slot);
    }
    if (idle) {
        // The frame the engine has but whose generated frames were never
        // copied out: nothing of ours will signal it now.
        if (context && consumed) {
            const FinalTimelines final = finalTimelines(context->submitted(), generatedFrames);
            quorvane::motion::raiseTimeline(game.device, game.vkGetSemaphoreCounterValue,
                                            game.vkSignalSemaphore, consumed, final.consumed);
        }
        slots.destroyCommandPool(game);
        if (progress) game.vkDestroySemaphore(game.device, progress, nullptr);
        if (consumed) game.vkDestroySemaphore(game.device, consumed, nullptr);
        for (ImportedImage& input : inputs)
            releaseImported(game, input);
        for (ImportedImage& output : outputs)
            releaseImported(game, output);
        releaseDepthResources();
    } else {
        log("frame generation work did not finish on the game's GPU; its objects are left in "
            "place");
    }
    slots.leaveCommandPool();
    // Handles are cleared on both paths. When not idle, the objects stay in place unreferenced
    // rather than being freed under pending work.
    progress = consumed = VK_NULL_HANDLE;
    inputs = {};
    outputs.clear();
    depthInputs = {};
    depthBuffer = VK_NULL_HANDLE;
    depthBufferMemory = VK_NULL_HANDLE;
    depth16Image = VK_NULL_HANDLE;
    depth16Memory = VK_NULL_HANDLE;
    // Before the engine device, which the shared pointer may be the last to hold.
    context.reset();
}

}  // namespace kestrelune::layer
