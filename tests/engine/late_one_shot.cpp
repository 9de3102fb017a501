/*
 * Holds one fenced submission back on the GPU until fence waits have used up a chosen delay in
 * virtual time, by rewriting three entries of a Device's function table. The constructor saves the
 * table's vkQueueSubmit2, vkWaitForFences and vkDestroyCommandPool and puts gatedSubmit, lateWait
 * and watchedDestroyPool in their place. After arm, gatedSubmit adds a wait on a private timeline
 * semaphore, the gate, to the next single fenced submission and marks the gate shut. lateWait adds
 * each too-short timeout to the time spent, and the first wait that covers what remains signals
 * the gate. All hooks share the file-level state, and the destructor restores the table.
 */
#include "tests/engine/late_one_shot.h"

#include <optional>
#include <vector>

#include "engine/vk_struct.h"
#include "engine/vulkan_error.h"

namespace quorvane::motion::test {

namespace {

// File-level because the hooks are plain function pointers with no user data, so every hook and
// every LateOneShots method reads and writes this one instance.
struct State {
    Device* device = nullptr;
    PFN_vkQueueSubmit2 submit = nullptr;
    PFN_vkWaitForFences waitForFences = nullptr;
    PFN_vkDestroyCommandPool destroyCommandPool = nullptr;
    VkSemaphore gate = VK_NULL_HANDLE;
    // The value the most recent gated submission waits for: gatedSubmit raises it and openGate
    // signals exactly this value.
    uint64_t gateValue = 0;
    std::optional<uint64_t> armedNs;
    bool shut = false;
    std::optional<VkSemaphoreSubmitInfo> signal;  // of the late one-shot
    uint64_t lateNs = 0;
    // Sum of the timeouts answered with VK_TIMEOUT. It only grows while it stays below lateNs, so
    // lateNs - spentNs cannot wrap.
    uint64_t spentNs = 0;
    bool destroyedBeforeItRan = false;
    bool signalledTwice = false;
};

State state;

void openGate() {
    // The held submission waits on the gate and so cannot have signalled yet. If its timeline
    // value is already reached, some other signal got there first.
    if (state.signal) {
        uint64_t value = 0;
        state.device->vkGetSemaphoreCounterValue(state.device->device, state.signal->semaphore,
                                                 &value);
        if (value >= state.signal->value) state.signalledTwice = true;
    }
    auto info = vkStruct<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
    info.semaphore = state.gate;
    info.value = state.gateValue;
    // A host signal must exceed the current value; the pre-increment at submission ensures it
    // does.
    state.device->vkSignalSemaphore(state.device->device, &info);
    state.shut = false;
}

VKAPI_ATTR VkResult VKAPI_CALL gatedSubmit(VkQueue queue, uint32_t count,
                                           const VkSubmitInfo2* infos, VkFence fence) {
    // Unarmed calls, fenceless submissions and batches of several submits go straight to the saved
    // entry.
    if (!state.armedNs || fence == VK_NULL_HANDLE || count != 1)
        return state.submit(queue, count, infos, fence);
    // The caller's wait array is copied and left untouched, with the gate appended to the copy.
    std::vector<VkSemaphoreSubmitInfo> waits(
        infos->pWaitSemaphoreInfos, infos->pWaitSemaphoreInfos + infos->waitSemaphoreInfoCount);
    auto gate = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
    gate.semaphore = state.gate;
    // Pre-incremented so the gate waits for a value not yet signalled: the first gated submission
    // waits for 1.
    gate.value = ++state.gateValue;
    gate.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    waits.push_back(gate);
    VkSubmitInfo2 info = *infos;
    info.waitSemaphoreInfoCount = static_cast<uint32_t>(waits.size());
    info.pWaitSemaphoreInfos = waits.data();
    state.signal.reset();
    // Only the first signal entry is recorded for the check in openGate.
    if (infos->signalSemaphoreInfoCount) state.signal = infos->pSignalSemaphoreInfos[0];
    state.shut = true;
    state.lateNs = *state.armedNs;
    state.spentNs = 0;
    // Arming covers one submission only; later ones pass through.
    state.armedNs.reset();
    return state.submit(queue, 1, &info, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL lateWait(VkDevice device, uint32_t count, const VkFence* fences,
                                        VkBool32 all, uint64_t timeoutNs) {
    if (state.shut) {
        // With lateNs 5 ms and 2 ms waits, the first two time out and spentNs reaches 4 ms; the
        // third has 2 ≥ 1 and opens the gate.
        if (timeoutNs < state.lateNs - state.spentNs) {
            state.spentNs += timeoutNs;
            return VK_TIMEOUT;
        }
        openGate();
    }
    // After opening, the real wait runs with the caller's full timeout.
    return state.waitForFences(device, count, fences, all, timeoutNs);
}

VKAPI_ATTR void VKAPI_CALL watchedDestroyPool(VkDevice device, VkCommandPool pool,
                                              const VkAllocationCallbacks* allocator) {
    // Destroying the pool while the gate is still shut means teardown did not wait for the held
    // work.
    if (state.shut) {
        state.destroyedBeforeItRan = true;
        // Let the queue drain first, so the device stays usable for later tests.
        openGate();
        // The queue is waited on under the device's mutex, the same lock the destructor takes.
        std::lock_guard lock(state.device->queueMutex);
        state.device->vkQueueWaitIdle(state.device->queue);
    }
    state.destroyCommandPool(device, pool, allocator);
}

}  // namespace

LateOneShots::LateOneShots(Device& device) {
    // Clears anything a previous instance left behind.
    state = State{};
    state.device = &device;
    auto type = vkStruct<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
    check(device.vkCreateSemaphore(device.device, &info, nullptr, &state.gate), "gate");
    state.submit = device.vkQueueSubmit2;
    state.waitForFences = device.vkWaitForFences;
    state.destroyCommandPool = device.vkDestroyCommandPool;
    device.vkQueueSubmit2 = gatedSubmit;
    device.vkWaitForFences = lateWait;
    device.vkDestroyCommandPool = watchedDestroyPool;
}

LateOneShots::~LateOneShots() {
    Device& device = *state.device;
    // The gate must be open first, or the held submission never runs and the idle wait never
    // returns.
    if (state.shut) openGate();
    {
        std::lock_guard lock(device.queueMutex);
        device.vkQueueWaitIdle(device.queue);
    }
    // The table is restored only after the queue is idle, so no hook runs on work already
    // submitted.
    device.vkQueueSubmit2 = state.submit;
    device.vkWaitForFences = state.waitForFences;
    device.vkDestroyCommandPool = state.destroyCommandPool;
    device.vkDestroySemaphore(device.device, state.gate, nullptr);
    state = State{};
}

// A second call before a submission replaces the delay.
void LateOneShots::arm(uint64_t lateNs) {
    state.armedNs = lateNs;
}

bool LateOneShots::destroyedBeforeItRan() const {
    return state.destroyedBeforeItRan;
}

bool LateOneShots::signalledTwice() const {
    return state.signalledTwice;
}

bool LateOneShots::stillHeld() const {
    return state.shut;
}
}  // namespace quorvane::motion::test
