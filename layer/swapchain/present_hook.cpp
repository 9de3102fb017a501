/*
 * Intercepts vkQueuePresentKHR. present finds the queue's device record and holds the queue's
 * mutex throughout. It sends a single-swapchain present to a remote swapchain, or else through an
 * upscaler and then a generator, a recording present or the next layer. Before presenting it polls
 * the hook endpoint and counts presents into per-swapchain frame-rate windows, writing the status
 * file while hooked. The registry mutex, with the settings mutex nested inside it, is held only
 * for lookups and counting, never while a generator presents or is destroyed. Finally a shown
 * frame becomes out-of-date after a hook change or for a stale swapchain.
 */
#include "layer/swapchain/present_hook.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>

#include "layer/capture/present_recording.h"
#include "layer/clock.h"
#include "layer/environment.h"
#include "layer/generator.h"
#include "layer/guard.h"
#include "layer/hook/hook_endpoint.h"
#include "layer/log.h"
#include "layer/registries.h"
#include "layer/remote_swapchain.h"
#include "layer/settings.h"
#include "layer/swapchain/present_rules.h"
#include "layer/swapchain/swapchain_entry.h"
#include "layer/upscaler.h"

namespace kestrelune::layer {

namespace {

// A null clock makes nowNs fall back to steadyClockNs.
std::atomic<PresentClock> presentClock{nullptr};
// Shared by every present so that takeResultLine caps the total number of result lines.
std::atomic<std::int32_t> resultLines{0};

std::int64_t nowNs() {
    PresentClock clock = presentClock.load(std::memory_order_relaxed);
    return clock ? clock() : steadyClockNs();
}

// What this present learned from the hook endpoint.
struct HookState {
    bool changed = false;  // a hook or unhook was applied just now
    bool active = false;
    std::uint64_t generation = 0;
};

// The command poll and the reads of active and generation happen under one lock, so the three
// values agree with each other.
HookState pollHook() {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    HookState state;
    state.changed = pollHookCommand();
    state.active = s.active;
    state.generation = s.generation;
    return state;
}

void setNote(std::string note) {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    s.note = std::move(note);
}

// For a note that no log line says: it goes to standard error once, when it
// replaces a different note, so a game started with the launch option shows
// why its frames stopped.
void setAndLogNote(std::string note) {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    // An unchanged note returns early, so a failure that repeats on every present logs once.
    if (s.note == note) return;
    log("%s", note.c_str());
    s.note = std::move(note);
}

// registryMutex held.
std::uint32_t queueFamilyOf(VkQueue queue) {
    const auto& families = registries().queueFamilies;
    auto it = families.find(queue);
    // A queue that was never registered reports family 0.
    return it == families.end() ? 0 : it->second;
}

// registryMutex held.
template <class Map>
auto* entryOf(Map& map, VkSwapchainKHR swapchain) {
    auto it = map.find(swapchain);
    // Returns a raw pointer into the owning map. It is valid only until that entry is erased.
    return it == map.end() ? nullptr : it->second.get();
}

// registryMutex held. A swapchain the hook has no statistics for follows
// only the change flag.
bool madeUnderOlderSettings(const DeviceRecord& record, VkSwapchainKHR swapchain,
                            std::uint64_t generation) {
    auto it = record.swapchainStats.find(swapchain);
    return it != record.swapchainStats.end() && it->second.settingsGeneration < generation;
}

// Runs with registryMutex held: the settings mutex nests inside it.
void writeStatus(const WindowRates& rates) {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    writeStatusFile(rates.gameFps, rates.shownFps);
}

// The game's present request, copied when the hook changes its waits.
struct Request {
    const VkPresentInfoKHR* info = nullptr;
    VkPresentInfoKHR copy{};
    VkSemaphore wait = VK_NULL_HANDLE;

    // Replaces all of the game's waits with one semaphore. copy and wait live inside the Request,
    // so info points into it and must not outlive it.
    void waitOnly(VkSemaphore semaphore) {
        copy = *info;
        wait = semaphore;
        copy.waitSemaphoreCount = 1;
        copy.pWaitSemaphores = &wait;
        info = &copy;
    }
    // Copies whatever info currently points at, which may already be the copy, and drops its
    // waits.
    void withoutWaits() {
        copy = *info;
        copy.waitSemaphoreCount = 0;
        copy.pWaitSemaphores = nullptr;
        info = &copy;
    }
};

// The semaphores are spent and the next layer must not wait on them; the
// queue's mutex is held, so idle means the frame's rendering is done.
void presentWithoutWaitsNext(DeviceRecord& record, VkQueue queue, Request& request) {
    // A record without vkQueueWaitIdle skips the idle wait and still drops the waits.
    if (record.vkQueueWaitIdle) record.vkQueueWaitIdle(queue);
    request.withoutWaits();
}

void upscale(DeviceRecord& record, Upscaler& upscaler, VkQueue queue, std::uint32_t family,
             Request& request) {
    const VkPresentInfoKHR& info = *request.info;
    try {
        // The upscaler receives the game's waits and the image being shown, and returns one
        // semaphore that the present then waits on instead.
        request.waitOnly(upscaler.record(queue, family, info.pImageIndices[0], info.pWaitSemaphores,
                                         info.waitSemaphoreCount));
    } catch (const std::exception& e) {
        log("upscaling failed: %s", e.what());
        // Any other plan leaves the request as the game gave it.
        if (upscalerFallback(e).action == Fallback::presentWithoutWaits)
            presentWithoutWaitsNext(record, queue, request);
    }
}

VkResult presentWithGenerator(DeviceRecord& record, Generator& generator, VkQueue queue,
                              std::uint32_t family, Request& request) {
    // Read up front for the registry lookup that follows a failure.
    const VkSwapchainKHR swapchain = request.info->pSwapchains[0];
    FallbackPlan plan;
    try {
        // Success returns here; only a thrown failure reaches the removal below.
        return generator.present(queue, family, request.info, record.vkQueuePresentKHR);
    } catch (const std::exception& e) {
        const std::string text = e.what();
        plan = generatorFallback(e);
        log("frame generation stopped: %s", text.c_str());
        setNote("frame generation stopped: " + text);
    }
    Owned<Generator> dropped;
    {
        std::lock_guard lock(registryMutex());
        auto it = record.generators.find(swapchain);
        if (it != record.generators.end()) {
            // The failed generator is moved out under the registry lock, so it is destroyed only
            // after the lock is released.
            dropped = std::move(it->second);
            record.generators.erase(it);
        }
    }
    // Its destructor waits on the GPU; nothing else may wait on the registry meanwhile.
    dropped.reset();
    switch (plan.action) {
        // The real frame already went out, so its recorded result is returned and nothing is
        // presented twice. For example, realFramePresented with VK_SUBOPTIMAL_KHR returns
        // VK_SUBOPTIMAL_KHR.
        case Fallback::alreadyPresented:
            return plan.result;
        case Fallback::presentWithoutWaits:
            presentWithoutWaitsNext(record, queue, request);
            break;
        case Fallback::presentAsGiven:
            break;
    }
    // Presents through the next layer, either with the game's request or with its waits dropped.
    return record.vkQueuePresentKHR(queue, request.info);
}

// registryMutex held.
void countPresents(DeviceRecord& record, const VkPresentInfoKHR& info, const Generator* generator,
                   bool active) {
    std::optional<std::uint64_t> generatedShown;
    // Set only when a generator exists, so countPresent adds its generated frames to the shown
    // rate.
    if (generator) generatedShown = generator->stats().generatedShown;
    for (std::uint32_t i = 0; i < info.swapchainCount; ++i) {
        auto it = record.swapchainStats.find(info.pSwapchains[i]);
        if (it == record.swapchainStats.end()) continue;
        SwapchainStats& stats = it->second;
        // Rates come back only once a window of at least a second has closed, so the logging and
        // the status writes happen about once a second.
        const std::optional<WindowRates> rates = countPresent(stats, nowNs(), generatedShown);
        if (!rates) continue;
        if (logEnabled()) {
            log("%.1f fps (game), %.1f fps shown, %ux%u", rates->gameFps, rates->shownFps,
                stats.width, stats.height);
            const GeneratorStats* g = generator ? &generator->stats() : nullptr;
            // The pacing line is written only once the generator has measured a refresh interval.
            if (g && g->refreshMs > 0.0)
                log("  pacing: game %.2f ms, refresh %.2f ms, step %.3f (x%.2f), %d presents "
                    "waiting, display jitter %.2f ms",
                    g->gameMs, g->refreshMs, g->step, g->correction, g->presentsWaiting,
                    g->displayJitterMs);
        }
        // The status file is written only while hooked; when counting runs for logging alone,
        // nothing is written.
        if (active) writeStatus(*rates);
    }
}

VkResult presentRemote(DeviceRecord& record, RemoteSwapchain& remote, VkQueue queue,
                       std::uint32_t family, const VkPresentInfoKHR& info) {
    const VkSwapchainKHR swapchain = info.pSwapchains[0];
    const HookState hook = pollHook();
    // Defaults to out-of-date with nothing queued. This is the answer for a remote that already
    // failed, or for a missing or out-of-range image index.
    RemotePresent outcome{VK_ERROR_OUT_OF_DATE_KHR, false};
    if (!remote.failed() && info.pImageIndices &&
        info.pImageIndices[0] < remote.virtualImages().size())
        outcome = remote.present(queue, family, &info);
    // Checked after the present as well, so a failure that happens during it sets the note in this
    // same call.
    if (remote.failed())
        setAndLogNote("display on the frame generation GPU stopped: " + remote.error());

    bool stale = false;
    {
        std::lock_guard lock(registryMutex());
        auto it = record.swapchainStats.find(swapchain);
        if (it != record.swapchainStats.end()) {
            SwapchainStats& stats = it->second;
            stale = stats.settingsGeneration < hook.generation;
            // remote.shown() feeds the shown count, as generatedShown does for a generator.
            const std::optional<WindowRates> rates = countPresent(stats, nowNs(), remote.shown());
            if (rates && logEnabled()) {
                log("%.1f fps (game), %.1f fps shown (on the frame generation GPU)", rates->gameFps,
                    rates->shownFps);
                const RemotePacing p = remote.pacing();
                log("  pacing: game %.2f ms, refresh %.2f ms, step %.3f (x%.2f), %d presents "
                    "waiting, display jitter %.2f ms",
                    p.gameMs, p.refreshMs, p.step, p.correction, p.presentsWaiting,
                    p.displayJitterMs);
            }
            if (rates && hook.active) writeStatus(*rates);
        }
    }
    // Only the first result slot is written, because this path takes exactly one swapchain.
    if (info.pResults) info.pResults[0] = outcome.result;
    // Unlike the local path, out-of-date also follows when the process is unhooked, but only for a
    // frame the remote accepted.
    return remotePresentAnswer(outcome.result, outcome.accepted, hook.changed, hook.active, stale);
}

VkResult present(VkQueue queue, const VkPresentInfoKHR* info) {
    DeviceRecord* record = nullptr;
    {
        std::lock_guard lock(registryMutex());
        auto& devices = registries().devices;
        auto it = devices.find(dispatchKey(queue));
        // A queue whose device the layer never registered reports device lost.
        if (it == devices.end()) return VK_ERROR_DEVICE_LOST;
        record = it->second.get();
        record->lastPresentQueue = queue;
    }
    if (!record->vkQueuePresentKHR) return VK_ERROR_EXTENSION_NOT_PRESENT;
    // Held for the whole present, so the upscaler, the generator and the next layer's present
    // never interleave on this queue, and presentWithoutWaitsNext can idle the queue.
    std::lock_guard queueLock(queueMutex(queue));

    // Only a present of exactly one swapchain gets the per-swapchain objects.
    const bool single = info && info->swapchainCount == 1;
    if (single) {
        RemoteSwapchain* remote = nullptr;
        std::uint32_t family = 0;
        {
            std::lock_guard lock(registryMutex());
            remote = entryOf(record->remoteSwapchains, info->pSwapchains[0]);
            family = queueFamilyOf(queue);
        }
        // A remote present returns before the hook poll below, because presentRemote polls the
        // hook itself.
        if (remote) return presentRemote(*record, *remote, queue, family, *info);
    }

    const HookState hook = pollHook();
    Generator* generator = nullptr;
    Upscaler* upscaler = nullptr;
    std::uint32_t family = 0;
    bool stale = false;
    {
        std::lock_guard lock(registryMutex());
        if (single) {
            // An unhooked process bypasses its generators but keeps upscaling.
            if (hook.active) generator = entryOf(record->generators, info->pSwapchains[0]);
            upscaler = entryOf(record->upscalers, info->pSwapchains[0]);
            family = queueFamilyOf(queue);
        }
        // One stale swapchain in a multi-swapchain present makes the whole answer out-of-date.
        for (std::uint32_t i = 0; info && i < info->swapchainCount; ++i)
            stale = stale || madeUnderOlderSettings(*record, info->pSwapchains[i], hook.generation);
    }

    Request request;
    request.info = info;
    // The upscaler runs first and may replace the request's waits; the generator or the next layer
    // then sees the replaced request.
    if (upscaler) upscale(*record, *upscaler, queue, family, request);

    // Counting happens before presenting, while the generator pointer is still valid. When
    // unhooked it runs only if logging is on.
    if (info && (hook.active || logEnabled())) {
        std::lock_guard lock(registryMutex());
        countPresents(*record, *info, generator, hook.active);
    }

    const bool withGenerator = generator != nullptr;  // it may be gone after presenting
    VkResult result;
    if (generator)
        result = presentWithGenerator(*record, *generator, queue, family, request);
    else if (!upscaler && single && recordingRequested())
        result = presentWithRecording(*record, queue, family, request.info);
    else
        result = record->vkQueuePresentKHR(queue, request.info);

    // Results other than VK_SUCCESS are logged until the shared counter reaches its cap.
    if (takeResultLine(result, logEnabled(), resultLines))
        log("present returned %d%s", result, withGenerator ? " (frame generation)" : "");
    // A frame that was shown becomes out-of-date after a hook change or for a stale swapchain; any
    // other result passes through.
    return presentAnswer(result, hook.changed, stale);
}

}  // namespace

void setPresentClock(PresentClock clock) {
    presentClock.store(clock, std::memory_order_relaxed);
}

// A failure of the hook itself asks the game to rebuild its swapchain: every
// game handles that, and the rebuilt swapchain starts from a clean state.
VkResult VKAPI_CALL vkQueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* presentInfo) {
    return guardedResult("vkQueuePresentKHR", VK_ERROR_OUT_OF_DATE_KHR,
                         [&] { return present(queue, presentInfo); });
}

}  // namespace kestrelune::layer
