/*
 * Decides, while a swapchain is being created, whether its frames are shown on the frame
 * generation GPU, and if so builds a remote swapchain there. Facts about the device, the profile,
 * the surface's window and the environment go into RemoteFacts, and decideRemote picks one of
 * three outcomes: not asked, refused, or go ahead. To go ahead, the generator builders supply the
 * named engine and a remote swapchain. The remote object's address becomes the game's handle in
 * record.remoteSwapchains, and the status file is written at once. Any refusal or exception
 * returns VK_NULL_HANDLE with a note, and the caller then uses the game's GPU.
 */
#include "layer/swapchain/remote_start.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "common/env.h"
#include "common/hex_text.h"
#include "layer/hook/hook_endpoint.h"
#include "layer/hook/surface_windows.h"
#include "layer/log.h"
#include "layer/registries.h"
#include "layer/remote/remote_rules.h"
#include "layer/remote_swapchain.h"
#include "layer/settings.h"
#include "layer/swapchain/fg_build.h"
#include "layer/swapchain/swapchain_plan.h"

namespace kestrelune::layer {

namespace {

// Looks up the native window recorded for this surface, keyed by the handle's integer value, under
// surfaceMutex. It returns nullopt for a surface that was never recorded, which then shows up as
// facts.windowKnown being false.
std::optional<fg::NativeWindow> windowOf(VkSurfaceKHR surface) {
    std::lock_guard lock(surfaceMutex());
    auto& windows = surfaceWindows();
    auto it = windows.find(reinterpret_cast<std::uint64_t>(surface));
    if (it == windows.end()) return std::nullopt;
    return it->second;
}

// The note is the call's pending one: the status gets it with the mode
// that follows, unless a later step of the same call notes something else.
void refuse(const std::string& reason, std::string& note) {
    log("showing frames on the frame generation GPU isn't possible: %s; using the game's GPU",
        reason.c_str());
    note = "display on the frame generation GPU failed: " + reason;
}

}  // namespace

VkSwapchainKHR startRemoteDisplay(DeviceRecord& record, const VkSwapchainCreateInfoKHR& createInfo,
                                  const config::Profile& profile, bool active, bool frameGenReady,
                                  std::string& note) {
    GameDevice* game = record.gameDevice.get();
    const std::optional<fg::NativeWindow> window = windowOf(createInfo.surface);

    RemoteFacts facts;
    facts.active = active;
    facts.frameGen = profile.frameGen;
    facts.frameGenReady = frameGenReady;
    facts.hasGameDevice = game != nullptr;
    facts.canShareFrames = game && game->canShareFrames;
    facts.hostMemoryImport = game && game->hostMemoryImport;
    facts.displayOnFrameGenGpu = profile.displayOnFrameGenGpu;
    facts.frameGenGpu = profile.frameGenGpu;
    if (game) facts.gameGpu = uuidHex(game->deviceUUID);
    facts.scaling = profile.scaling;
    facts.windowKnown = window.has_value();
    facts.nativeWayland = window && window->kind == fg::NativeWindow::kWayland;
    // The value comes from the KESTRELUNE_REMOTE_WAYLAND environment variable, through
    // envSetEvenEmpty.
    facts.remoteWaylandAllowed = envSetEvenEmpty("KESTRELUNE_REMOTE_WAYLAND");
    facts.enabledExtensions = record.enabled.extensions;

    const RemoteDecision decision = decideRemote(facts);
    if (decision.kind == RemoteDecision::Kind::notAsked) return VK_NULL_HANDLE;
    if (decision.kind == RemoteDecision::Kind::refused) {
        refuse(decision.reason, note);
        return VK_NULL_HANDLE;
    }

    try {
        GeneratorBuilders& builders = generatorBuilders();
        const EngineChoice engine =
            builders.engine(profile.frameGenGpu, profile.performanceMode, true, true);
        // An engine with a different UUID means the named GPU was not found. Throwing sends
        // control to the catch below, which refuses with this reason.
        if (engine.uuid != profile.frameGenGpu)
            throw std::runtime_error("the selected frame generation GPU was not found");
        RemoteRequest request;
        request.window = *window;
        request.createInfo = createInfo;
        // The remote swapchain is a new object on the frame generation GPU, so no old swapchain of
        // the game's device is passed to it.
        request.createInfo.oldSwapchain = VK_NULL_HANDLE;
        request.generatedFrames = frameCountsOf(profile).generated;
        request.flowScale = static_cast<float>(profile.flowScale);
        request.presentMode = requestedPresentMode(profile.presentMode);
        request.pacing.adaptive = profile.adaptive;
        request.pacing.reserved = 1;
        request.pacing.minBaseFps = profile.minBaseFps;
        Owned<RemoteSwapchain> remote = builders.remote(*game, engine, request);
        // The object's own address is the handle the game receives. Every later swapchain command
        // uses it as the key to find the object in remoteSwapchains.
        const auto handle = reinterpret_cast<VkSwapchainKHR>(remote.get());
        Owned<RemoteSwapchain> replaced;
        {
            std::lock_guard lock(registryMutex());
            // std::exchange moves any object already stored under this key into `replaced`, so
            // that object is destroyed only after registryMutex is released.
            replaced = std::exchange(record.remoteSwapchains[handle], std::move(remote));
        }
        // Destroyed without the lock: it joins its worker.
        replaced.reset();
        log("dual-GPU, display on %s: game renders here, frames are shown by that GPU",
            engine.gpuName.c_str());
        {
            LayerSettings& s = settings();
            std::lock_guard lock(s.mutex);
            // On success the stored status note is cleared, so an earlier failure text does not
            // linger. The caller's `note` is left as it was.
            s.note.clear();
            s.width = createInfo.imageExtent.width;
            s.height = createInfo.imageExtent.height;
            // Both rates are zero because no frame has been presented on the new swapchain yet.
            writeStatusFile(0.0, 0.0);
        }
        return handle;
    } catch (const std::exception& e) {
        refuse(e.what(), note);
        return VK_NULL_HANDLE;
    }
}

}  // namespace kestrelune::layer
