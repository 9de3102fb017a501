#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/hex_text.h"
#include "layer/clock.h"
#include "layer/generator.h"
#include "layer/guard.h"
#include "layer/hook/hook_endpoint.h"
#include "layer/log.h"
#include "layer/registries.h"
#include "layer/remote_swapchain.h"
#include "layer/settings.h"
#include "layer/swapchain/fg_build.h"
#include "layer/swapchain/present_hook.h"
#include "layer/swapchain/remote_start.h"
#include "layer/swapchain/swapchain_entry.h"
#include "layer/swapchain/swapchain_plan.h"
#include "layer/swapchain/swapchain_surface.h"
#include "layer/upscale/upscale_plan.h"
#include "layer/upscale/upscale_start.h"

namespace kestrelune::layer {

namespace {

// The settings a swapchain keeps for its whole life: copied once, at the
// start of its creation.
struct Snapshot {
    bool active = false;
    config::Profile profile;
    bool frameGenReady = false;
    std::uint64_t generation = 0;
};

Snapshot takeSnapshot() {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    return {s.active, s.profile, s.frameGenReady, s.generation};
}

// Ends the worker of a swapchain shown by the frame generation GPU that the
// game is replacing. The object stays registered until the game destroys
// its handle. True when `old` is such a swapchain.
bool retireRemoteSwapchain(DeviceRecord& record, VkSwapchainKHR old) {
    RemoteSwapchain* remote = nullptr;
    {
        std::lock_guard lock(registryMutex());
        auto it = record.remoteSwapchains.find(old);
        if (it == record.remoteSwapchains.end()) return false;
        remote = it->second.get();
    }
    // Retiring joins a worker thread, so it runs without the registry lock.
    // The object cannot go meanwhile: the game may not destroy or present to
    // the old swapchain while it hands it to this call.
    remote->retire();
    return true;
}

// The old swapchain's generator and upscaler go before the new swapchain
// exists, so the two never compete for the window's images.
void dropOldFrameObjects(DeviceRecord& record, VkSwapchainKHR old) {
    Owned<Generator> generator;
    Owned<Upscaler> upscaler;
    {
        std::lock_guard lock(registryMutex());
        if (auto node = record.generators.extract(old)) generator = std::move(node.mapped());
    }
    {
        std::lock_guard lock(registryMutex());
        if (auto node = record.upscalers.extract(old)) upscaler = std::move(node.mapped());
    }
    upscaler.reset();
    generator.reset();
}

std::uint32_t imageCountOf(const DeviceRecord& record, VkDevice device, VkSwapchainKHR swapchain) {
    std::uint32_t count = 0;
    if (!record.vkGetSwapchainImagesKHR ||
        record.vkGetSwapchainImagesKHR(device, swapchain, &count, nullptr) != VK_SUCCESS)
        return 0;
    return count;
}

void registerStats(DeviceRecord& record, VkSwapchainKHR old, VkSwapchainKHR created,
                   const VkSwapchainCreateInfoKHR& info, std::uint32_t imageCount,
                   std::uint64_t generation) {
    SwapchainStats stats;
    stats.width = info.imageExtent.width;
    stats.height = info.imageExtent.height;
    stats.format = static_cast<std::int32_t>(info.imageFormat);
    stats.imageCount = imageCount;
    stats.windowStart = steadyClockNs();
    stats.settingsGeneration = generation;
    std::lock_guard lock(registryMutex());
    if (old != VK_NULL_HANDLE) record.swapchainStats.erase(old);
    record.swapchainStats[created] = stats;
}

// Size and note for the status file, which is written at once so the tool
// sees a game as soon as it has a swapchain.
void reportStatus(const VkExtent2D& extent, NoteFacts facts) {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    s.width = extent.width;
    s.height = extent.height;
    facts.currentNote = s.note;
    if (auto note = noteAfterCreation(facts)) s.note = std::move(*note);
    if (logsCreationNote(facts, s.note)) log("%s", s.note.c_str());
    writeStatusFile(0.0, 0.0);
}

// The engine device that generates the frames: the second GPU the profile
// names when it can be used (`dual`), else the game's own; `note` says why
// the named one is not used.
struct ChosenEngine {
    EngineChoice engine;
    bool dual = false;
};

ChosenEngine chooseEngine(const GameDevice& game, const VkSwapchainCreateInfoKHR& working,
                          const config::Profile& profile, const std::string& gameGpu,
                          std::string& note) {
    GeneratorBuilders& builders = generatorBuilders();
    const std::string gpu = generatorGpu(profile.frameGenGpu, gameGpu);
    if (gpu != gameGpu) {
        if (auto refusal = dualGpuRefusal(game.hostMemoryImport, working.imageFormat)) {
            note = std::move(*refusal);
        } else {
            std::optional<std::string> failure;
            EngineChoice second;
            try {
                second = builders.engine(gpu, profile.performanceMode, true, false);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            if (!failure && second.uuid == gpu) return {std::move(second), true};
            note = dualGpuFallbackNote(failure);
        }
    }
    return {builders.engine(gameGpu, profile.performanceMode, false, false), false};
}

// Builds and registers the frame generator of a new swapchain. Returns the
// note the status gets, empty when all went well.
std::string startFrameGeneration(DeviceRecord& record, GameDevice& game, VkSwapchainKHR swapchain,
                                 const VkSwapchainCreateInfoKHR& working,
                                 const config::Profile& profile, const FrameCounts& counts,
                                 const PacerConfig& pacer) {
    std::string note;
    try {
        const ChosenEngine chosen =
            chooseEngine(game, working, profile, uuidHex(game.deviceUUID), note);
        const EngineChoice& engine = chosen.engine;
        FgRequest request;
        request.swapchain = swapchain;
        request.format = working.imageFormat;
        request.extent = working.imageExtent;
        request.usage = working.imageUsage;
        request.generatedFrames = counts.generated;
        request.flowScale = static_cast<float>(profile.flowScale);
        request.pacing = pacer;
        Owned<Generator> generator;
        if (chosen.dual) {
            generator = generatorBuilders().dualGpu(game, engine, working, request);
            log("dual-GPU: game on this GPU, frame generation on %s", engine.gpuName.c_str());
        } else {
            generator = generatorBuilders().sameGpu(game, engine, request);
        }
        log("%s", pacingLine(pacer).c_str());
        Owned<Generator> replaced;
        {
            std::lock_guard lock(registryMutex());
            replaced = std::exchange(record.generators[swapchain], std::move(generator));
            log("frame generation on: %ux%u, %ux (%u generated per frame)",
                working.imageExtent.width, working.imageExtent.height, counts.shown,
                counts.generated);
        }
    } catch (const std::exception& e) {
        note = std::string("frame generation could not start: ") + e.what();
        log("%s", note.c_str());
    }
    return note;
}

VkResult createSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* createInfo,
                         const VkAllocationCallbacks* allocator, VkSwapchainKHR* swapchain) {
    DeviceRecord* record = findDevice(device);
    if (!record) return VK_ERROR_INITIALIZATION_FAILED;
    if (!record->vkCreateSwapchainKHR) return VK_ERROR_EXTENSION_NOT_PRESENT;
    if (!createInfo || !swapchain) return VK_ERROR_INITIALIZATION_FAILED;

    // The game's own request, as far as the next layer may see it, and the
    // working copy that the layer changes; the game's structure is never
    // written.
    VkSwapchainCreateInfoKHR gameInfo = *createInfo;
    const Snapshot snapshot = takeSnapshot();
    const config::Profile& profile = snapshot.profile;
    const VkSwapchainKHR old = createInfo->oldSwapchain;

    // The layer's own swapchain behind a handle is never named to the next
    // layer, which has never seen it.
    if (old != VK_NULL_HANDLE && retireRemoteSwapchain(*record, old))
        gameInfo.oldSwapchain = VK_NULL_HANDLE;
    VkSwapchainCreateInfoKHR working = gameInfo;

    // Showing the frames on the frame generation GPU comes first: nothing is
    // then created on the game's GPU, and the handle is the layer's own.
    std::string remoteNote;
    const VkSwapchainKHR remote = startRemoteDisplay(*record, gameInfo, profile, snapshot.active,
                                                     snapshot.frameGenReady, remoteNote);

    if (old != VK_NULL_HANDLE) dropOldFrameObjects(*record, old);
    if (remote != VK_NULL_HANDLE) {
        registerStats(*record, old, remote, gameInfo, 0, snapshot.generation);
        *swapchain = remote;
        return VK_SUCCESS;
    }

    const GameDevice* game = record->gameDevice.get();
    const InstanceRecord* instance = record->instanceRecord;
    const bool canShareFrames = game && game->canShareFrames;
    const bool wanted = frameGenerationWanted(snapshot.active, profile.frameGen,
                                              snapshot.frameGenReady, canShareFrames);
    const FrameCounts counts = frameCountsOf(profile);
    PacerConfig pacer;
    pacer.adaptive = profile.adaptive;
    pacer.reserved = 1;
    pacer.minBaseFps = profile.minBaseFps;

    if (wanted) {
        if (game->presentTiming && instance) {
            const TimingProbe probe =
                probePresentTiming(*instance, record->physicalDevice, working.surface);
            pacer.presentTiming = probe.presentTiming;
            pacer.presentStage = probe.presentStage;
            pacer.targetTimes = probe.targetTimes;
            if (pacer.presentTiming) working.flags |= VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT;
        }
        const std::uint32_t extra =
            dualGpuExtraImage(profile.frameGenGpu, uuidHex(game->deviceUUID));
        std::uint32_t surfaceMax = 0;
        if (instance) {
            if (auto caps =
                    realSurfaceCapabilities(*instance, record->physicalDevice, working.surface))
                surfaceMax = caps->maxImageCount;
        }
        working.minImageCount =
            generatingImageCount(gameInfo.minImageCount, extra, counts.shown, surfaceMax);
    }

    // The window's size when the game renders smaller and the layer scales.
    std::optional<VkExtent2D> upscaleTo;
    if (snapshot.active && instance) {
        const VkPresentModeKHR requested = requestedPresentMode(profile.presentMode);
        for (VkPresentModeKHR offered :
             realPresentModes(*instance, record->physicalDevice, working.surface)) {
            if (offered == requested) working.presentMode = requested;
        }
        if (profile.scaling != config::kScalingOff) {
            const auto caps =
                realSurfaceCapabilities(*instance, record->physicalDevice, working.surface);
            if (caps &&
                upscalingChosen(profile.scaling, gameInfo.imageExtent, caps->currentExtent)) {
                working.imageExtent = caps->currentExtent;
                upscaleTo = caps->currentExtent;
            }
        }
    }

    // Every swapchain can be copied from and into: frame generation, scaling
    // and recording all start later, from swapchains made before them.
    working.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

    VkResult result = record->vkCreateSwapchainKHR(device, &working, allocator, swapchain);
    if (result != VK_SUCCESS) {
        const VkSwapchainCreateInfoKHR retry = retryRequest(gameInfo);
        result = record->vkCreateSwapchainKHR(device, &retry, allocator, swapchain);
        if (result != VK_SUCCESS) return result;
        working = retry;
        pacer.presentTiming = false;
        upscaleTo.reset();
    }

    std::string upscaleNote;
    if (upscaleTo &&
        !startUpscaling(*record, *swapchain, gameInfo, *upscaleTo, profile, upscaleNote)) {
        // A swapchain at the window's size must not reach a game that
        // renders smaller: it is made again as the game asked.
        if (record->vkDestroySwapchainKHR)
            record->vkDestroySwapchainKHR(device, *swapchain, allocator);
        working = retryRequest(gameInfo);
        working.imageUsage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        if (pacer.presentTiming) working.flags |= VK_SWAPCHAIN_CREATE_PRESENT_TIMING_BIT_EXT;
        result = record->vkCreateSwapchainKHR(device, &working, allocator, swapchain);
        if (result != VK_SUCCESS) return result;
    }

    // The swapchain exists and belongs to the game from here on: a failure of
    // the layer's own bookkeeping must not turn it into an error.
    try {
        pacer.vsync = isVsync(working.presentMode);
        const std::uint32_t imageCount = imageCountOf(*record, device, *swapchain);
        registerStats(*record, old, *swapchain, working, imageCount, snapshot.generation);

        std::string pending;
        if (wanted)
            pending = startFrameGeneration(*record, *record->gameDevice, *swapchain, working,
                                           profile, counts, pacer);

        NoteFacts facts;
        facts.active = snapshot.active;
        facts.frameGen = profile.frameGen;
        facts.frameGenReady = snapshot.frameGenReady;
        facts.canShareFrames = canShareFrames;
        facts.wanted = wanted;
        facts.pending = std::move(pending);
        // A later step's note replaces an earlier one's.
        if (facts.pending.empty()) facts.pending = std::move(upscaleNote);
        if (facts.pending.empty()) facts.pending = std::move(remoteNote);
        reportStatus(working.imageExtent, std::move(facts));

        if (snapshot.active || logEnabled())
            log("swapchain %ux%u, format %d, %u images, present mode %d%s",
                working.imageExtent.width, working.imageExtent.height,
                static_cast<int>(working.imageFormat), imageCount,
                static_cast<int>(working.presentMode), snapshot.active ? " (hooked)" : "");
    } catch (const std::exception& e) {
        reportEntryFailure("vkCreateSwapchainKHR", e.what());
    }
    return VK_SUCCESS;
}

}  // namespace

VkResult VKAPI_CALL vkCreateSwapchainKHR(VkDevice device,
                                         const VkSwapchainCreateInfoKHR* createInfo,
                                         const VkAllocationCallbacks* allocator,
                                         VkSwapchainKHR* swapchain) {
    return guardedResult("vkCreateSwapchainKHR", VK_ERROR_INITIALIZATION_FAILED,
                         [&] { return createSwapchain(device, createInfo, allocator, swapchain); });
}

}  // namespace kestrelune::layer
