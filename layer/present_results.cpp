/*
 * SUCCESS and SUBOPTIMAL count as shown. A generated frame's out-of-date, surface-lost or
 * device-lost answer overrides the real frame's result.
 */
#include "layer/present_results.h"

namespace kestrelune::layer {

bool presentShown(VkResult result) {
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

bool gameMustHear(VkResult result) {
    return result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_ERROR_SURFACE_LOST_KHR ||
           result == VK_ERROR_DEVICE_LOST;
}

VkResult presentResult(VkResult generatedStop, VkResult realFrame) {
    return gameMustHear(generatedStop) ? generatedStop : realFrame;
}

}  // namespace kestrelune::layer
