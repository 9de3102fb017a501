// A per-frame path (upscaler or generator) that fails part-way through a
// present says how far it got, so the present hook's fallback neither waits
// on the game's semaphores a second time nor shows the real frame twice.
#pragma once

#include <vulkan/vulkan_core.h>

#include <stdexcept>
#include <string>

namespace kestrelune::layer {

enum class PresentProgress {
    // Nothing reached the queue: the game's wait semaphores are untouched.
    nothingSubmitted,
    // A submission waited on the game's semaphores; they are consumed, the
    // real frame is not presented yet.
    waitsConsumed,
    // The real frame went to the next layer; `realFrameResult` is its answer.
    realFramePresented,
};

class PresentFailure : public std::runtime_error {
public:
    PresentFailure(const std::string& what, PresentProgress reached,
                   VkResult realFrameAnswer = VK_SUCCESS)
        : std::runtime_error(what), progress(reached), realFrameResult(realFrameAnswer) {}

    PresentProgress progress;
    VkResult realFrameResult;
};

}  // namespace kestrelune::layer
