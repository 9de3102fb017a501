/*
 * Provides the real builders that swapchain creation calls through generatorBuilders. The engine
 * builder fetches a device from the engine cache and records its GPU name and UUID text. The other
 * builders construct a same-GPU, remote or dual-GPU swapchain object on that device from the
 * request's fields. The table is built once, on first use, and handed out by reference so that a
 * test can overwrite its entries.
 */
#include "layer/swapchain/fg_build.h"

#include "common/hex_text.h"
#include "engine/device.h"
#include "layer/dual/dual_gpu_swapchain.h"
#include "layer/engine_cache.h"
#include "layer/remote/remote_swapchain_gpu.h"
#include "layer/same_gpu/fg_swapchain.h"

namespace kestrelune::layer {

namespace {

EngineChoice cachedEngine(const std::string& gpu, bool performance, bool dual, bool present) {
    EngineChoice choice;
    choice.device = engineDevice(gpu, performance, dual, present);
    choice.gpuName = choice.device->gpuName;
    // uuidHex turns the device UUID into the 32 hex digits that EngineChoice.uuid holds.
    choice.uuid = uuidHex(choice.device->deviceUuid);
    return choice;
}

Owned<Generator> fgSwapchain(GameDevice& game, const EngineChoice& engine,
                             const FgRequest& request) {
    return makeOwned<Generator, FgSwapchain>(game, engine.device, request.swapchain, request.format,
                                             request.extent, request.usage, request.generatedFrames,
                                             request.flowScale, request.pacing);
}

Owned<RemoteSwapchain> remoteSwapchain(GameDevice& game, const EngineChoice& engine,
                                       const RemoteRequest& request) {
    return makeOwned<RemoteSwapchain, RemoteSwapchainGpu>(
        game, engine.device, request.window, request.createInfo, request.generatedFrames,
        request.flowScale, request.presentMode, request.pacing);
}

Owned<Generator> dualGpuSwapchain(GameDevice& game, const EngineChoice& engine,
                                  const VkSwapchainCreateInfoKHR& createInfo,
                                  const FgRequest& request) {
    // Unlike the same-GPU builder, this one takes flowScale first and uses the game's createInfo
    // instead of the request's format, extent and usage.
    return makeOwned<Generator, DualGpuSwapchain>(request.flowScale, game, engine.device,
                                                  request.swapchain, createInfo,
                                                  request.generatedFrames, request.pacing);
}

}  // namespace

GeneratorBuilders& generatorBuilders() {
    // A function-local static filled by an immediately called lambda, so the table is built
    // exactly once, on the first call.
    static GeneratorBuilders builders = [] {
        GeneratorBuilders real;
        real.engine = cachedEngine;
        real.sameGpu = fgSwapchain;
        real.remote = remoteSwapchain;
        real.dualGpu = dualGpuSwapchain;
        return real;
    }();
    return builders;
}

}  // namespace kestrelune::layer
