// The present hook's log in a process of its own, since KESTRELUNE_LOG is
// read once per process: result lines with and without frame generation up
// to their cap, then one closed frame-rate window of a generator's swapchain,
// one of a swapchain shown on the frame generation GPU and one of a plain
// swapchain after the process was unhooked. The layer's log goes to standard
// error.
#include <atomic>
#include <mutex>

#include "layer/registries.h"
#include "layer/settings.h"
#include "layer/swapchain/present_hook.h"
#include "layer/swapchain/swapchain_entry.h"
#include "tests/support/fake_next_layer.h"
#include "tests/support/swapchain_doubles.h"

namespace kestrelune::layer::test {

namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
std::atomic<std::int64_t> now{1000 * kSecond};
std::int64_t probeClock() {
    return now.load();
}

VkResult presentOne(VkQueue queue, VkSwapchainKHR swapchain) {
    std::uint32_t image = 0;
    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain;
    info.pImageIndices = &image;
    return vkQueuePresentKHR(queue, &info);
}

void addStats(DeviceRecord& record, VkSwapchainKHR swapchain) {
    SwapchainStats stats;
    stats.width = 320;
    stats.height = 180;
    stats.windowStart = now;
    std::lock_guard lock(registryMutex());
    record.swapchainStats[swapchain] = stats;
}
}  // namespace

int runPresentLogProbe(FakeNextLayer& fake) {
    PlainGameDevice plain(fake);
    DeviceRecord* record = findDevice(plain.device);
    if (!record) return 3;
    setPresentClock(&probeClock);
    {
        std::lock_guard lock(settings().mutex);
        settings().active = true;
    }
    const auto A = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0xA0});
    const auto B = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0xB0});
    const auto C = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0xC0});

    // A: a generator with pacing feedback; its first two presents fail.
    auto generator = makeOwned<Generator, GeneratorDouble>();
    auto* g = static_cast<GeneratorDouble*>(generator.get());
    g->block.gameMs = 33.333;
    g->block.refreshMs = 16.667;
    g->block.step = 0.5;
    g->block.correction = 1.02;
    g->block.presentsWaiting = 2;
    g->block.displayJitterMs = 0.25;
    {
        std::lock_guard lock(registryMutex());
        record->generators[A] = std::move(generator);
    }
    addStats(*record, A);
    const std::int64_t start = now;
    fake.presentResults = {VK_SUBOPTIMAL_KHR, VK_ERROR_OUT_OF_DATE_KHR};
    for (int i = 1; i <= 29; ++i) {
        now = start + (kSecond - 1) * i / 29;
        presentOne(plain.queue, A);
    }
    now = start + kSecond * 12 / 10;
    presentOne(plain.queue, A);

    // B: no generator and no statistics; failures past the cap stay silent.
    for (int i = 0; i < 20; ++i)
        fake.presentResults.push_back(i == 5 ? VK_SUCCESS : VK_ERROR_SURFACE_LOST_KHR);
    for (int i = 0; i < 20; ++i)
        presentOne(plain.queue, B);

    // C: shown on the frame generation GPU.
    auto remote = makeOwned<RemoteSwapchain, RemoteDouble>();
    auto* r = static_cast<RemoteDouble*>(remote.get());
    r->images = {reinterpret_cast<VkImage>(std::uintptr_t{1})};
    r->pacingState = {20.0, 16.667, 0.25, 1.0, -1, 0.0};
    {
        std::lock_guard lock(registryMutex());
        record->remoteSwapchains[C] = std::move(remote);
    }
    addStats(*record, C);
    const std::int64_t remoteStart = now;
    for (int i = 1; i <= 10; ++i) {
        now = remoteStart + kSecond * i / 10;
        presentOne(plain.queue, C);
    }

    // D: the process unhooked; the log still gets its once-a-second line.
    {
        std::lock_guard lock(settings().mutex);
        settings().active = false;
    }
    const auto D = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0xD0});
    addStats(*record, D);
    const std::int64_t idleStart = now;
    for (int i = 1; i <= 10; ++i) {
        now = idleStart + kSecond * i / 10;
        presentOne(plain.queue, D);
    }
    setPresentClock(nullptr);
    return 0;
}

}  // namespace kestrelune::layer::test
