#include "layer/swapchain/fg_build.h"

#include "common/hex_text.h"
#include "engine/device.h"
#include "layer/engine_cache.h"
#include "layer/swapchain/fg_swapchain.h"

namespace kestrelune::layer {

namespace {

EngineChoice cachedEngine(const std::string& gpu, bool performance, bool dual, bool present) {
    EngineChoice choice;
    choice.device = engineDevice(gpu, performance, dual, present);
    choice.gpuName = choice.device->gpuName;
    choice.uuid = uuidHex(choice.device->deviceUuid);
    return choice;
}

Owned<Generator> fgSwapchain(GameDevice& game, const EngineChoice& engine,
                             const FgRequest& request) {
    return makeOwned<Generator, FgSwapchain>(game, engine.device, request.swapchain, request.format,
                                             request.extent, request.usage, request.generatedFrames,
                                             request.flowScale, request.pacing);
}

}  // namespace

GeneratorBuilders& generatorBuilders() {
    static GeneratorBuilders builders{cachedEngine, fgSwapchain};
    return builders;
}

}  // namespace kestrelune::layer
