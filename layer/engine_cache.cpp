#include "layer/engine_cache.h"

#include <mutex>

#include "engine/device.h"
#include "layer/log.h"

namespace kestrelune::layer {

namespace {

struct EngineCache {
    std::mutex mutex;
    std::shared_ptr<quorvane::motion::Device> device;
    // Kept when a build fails, so it is not a sign that a device is cached.
    std::string key;
};

EngineCache& cache() {
    // Never destroyed: the device is not torn down at unload or exit.
    static auto* instance = new EngineCache;
    return *instance;
}

}  // namespace

std::string engineCacheKey(const std::string& gpu, bool performance, bool dual, bool present) {
    std::string key = gpu;
    key += performance ? ":perf" : ":quality";
    if (dual) key += ":dual";
    if (present) key += ":present";
    return key;
}

quorvane::motion::DeviceOptions engineDeviceOptions(const std::string& gpu, bool performance,
                                                    bool dual, bool present) {
    quorvane::motion::DeviceOptions options;
    options.gpu = gpu;
    options.performance = performance;
    options.needExternalFd = !dual;
    options.needHostMemory = dual;
    options.present = present;
    // Left empty: inside a game other threads may read the environment at
    // any moment, so the engine must never write it. The layer recognises
    // the engine's own instance instead.
    options.disableLayerEnv.clear();
    return options;
}

std::shared_ptr<quorvane::motion::Device> engineDevice(const std::string& gpu, bool performance,
                                                       bool dual, bool present) {
    EngineCache& c = cache();
    std::lock_guard lock(c.mutex);
    std::string key = engineCacheKey(gpu, performance, dual, present);
    if (c.device && c.key == key) return c.device;
    // The cache lets go of the old device before building the next; users
    // that still hold it keep it until their last reference goes.
    c.device.reset();
    auto device = std::make_shared<quorvane::motion::Device>(
        engineDeviceOptions(gpu, performance, dual, present));
    c.device = device;
    c.key = std::move(key);
    log("frame generation engine on %s (%s mode)", device->gpuName.c_str(),
        performance ? "performance" : "quality");
    return device;
}

}  // namespace kestrelune::layer
