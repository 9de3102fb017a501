#include "layer/exit_cleanup.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/hook_files.h"
#include "layer/registries.h"
#include "layer/settings.h"

namespace kestrelune::layer {

void removeHookFiles() {
    const LayerSettings& s = settings();
    if (!s.statusWritten || s.pid != ::getpid()) return;
    hook::removeHookFiles(s.pid);
}

void registerHookFileCleanup() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(runExitCleanup); });
}

void runExitCleanup() {
    removeHookFiles();
    // A game thread may hold the registry lock while another thread exits;
    // waiting for it forever would hang the exit, so give up after a while
    // and let the threads end with the process.
    std::unique_lock lock(registryMutex(), std::defer_lock);
    for (int attempt = 0; attempt < 200 && !lock.try_lock(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!lock.owns_lock()) return;
    for (auto& [key, record] : registries().devices)
        record->abandonSwapchainObjects();
}

}  // namespace kestrelune::layer
