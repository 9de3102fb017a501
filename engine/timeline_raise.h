// Host signals of timeline semaphores that only ever move them forward. A
// value at or below where a timeline stands is invalid to signal, and at a
// teardown (after a lost device, say) the timeline may have got there on
// its own; the value is read first and only a greater one is signalled.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>

namespace quorvane::motion {

// VK_SUCCESS when `semaphore` stands at `value` or above afterwards without
// a signal, or when the signal went out; the failed read's or signal's
// result otherwise (nothing is signalled after a failed read).
VkResult raiseTimeline(VkDevice device, PFN_vkGetSemaphoreCounterValue counterValue,
                       PFN_vkSignalSemaphore signal, VkSemaphore semaphore, uint64_t value);

}  // namespace quorvane::motion
