// What a device record owns per game swapchain: the frame generator, the
// upscaler, the clip recorder and the layer's own swapchain shown by a second
// GPU, plus the per-swapchain frame-rate window. The record needs only to own
// and release these objects, so they are declared here and defined with the
// code that builds them.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace kestrelune::layer {

class Generator;
class Upscaler;
class ClipRecorder;
class RemoteSwapchain;

// How an owned swapchain object is released. `destroy` frees it with its
// Vulkan objects; `stopAtExit` (may be null) only stops and joins its threads
// and makes no Vulkan call, for a process that is exiting with the object
// still alive. Both are bound where the object is built, so owners need only
// the declaration of its type.
template <class T>
struct Disposer {
    void (*destroy)(T*) = nullptr;
    void (*stopAtExit)(T*) = nullptr;

    void operator()(T* object) const noexcept {
        if (object && destroy) destroy(object);
    }
};

template <class T>
using Owned = std::unique_ptr<T, Disposer<T>>;

// Builds an `Impl` owned as a `T`. An `Impl` with a `stopAtExit()` member gets
// it called when the process exits with the object alive.
template <class T, class Impl = T, class... Args>
Owned<T> makeOwned(Args&&... args) {
    Disposer<T> disposer;
    disposer.destroy = [](T* object) { delete static_cast<Impl*>(object); };
    if constexpr (requires(Impl & impl) { impl.stopAtExit(); }) {
        disposer.stopAtExit = [](T* object) { static_cast<Impl*>(object)->stopAtExit(); };
    }
    return Owned<T>(new Impl(std::forward<Args>(args)...), disposer);
}

// Stops the threads of an object the exiting process leaves alive, and lets
// go of it without freeing anything: its Vulkan objects die with the process.
template <class T>
void abandonAtExit(Owned<T>& owned) noexcept {
    if (!owned) return;
    if (auto stop = owned.get_deleter().stopAtExit) stop(owned.get());
    (void)owned.release();
}

// The one-second frame-rate window of one swapchain.
struct SwapchainStats {
    std::uint32_t width = 0;  // as the game sees the images
    std::uint32_t height = 0;
    std::int32_t format = 0;
    std::uint32_t imageCount = 0;  // 0 for a RemoteSwapchain
    std::int64_t windowStart = 0;  // steady clock, ns
    std::uint32_t presentsInWindow = 0;
    std::uint64_t shownAtWindowStart = 0;
    // The settings generation the swapchain was created under.
    std::uint64_t settingsGeneration = 0;
};

}  // namespace kestrelune::layer
