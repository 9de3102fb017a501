// The device functions the stand-in intercepts, by name.
#pragma once

#include <vulkan/vulkan_core.h>

#include "tests/stand_ins/semaphore_fd_layer/records.h"

namespace kestrelune::test::semaphore_fd {

// Our function for `name`, or null when the stand-in passes it through.
// `fdFunctions`: whether the device enabled the extension this layer adds.
PFN_vkVoidFunction semaphoreCall(const char* name, bool fdFunctions);
PFN_vkVoidFunction submitCall(const char* name);

// Settles every semaphore of `device` as if the application had destroyed
// them, and drops the tasks that touch it. Under state().mutex.
void forgetDeviceSemaphores(DeviceRecord* device);

}  // namespace kestrelune::test::semaphore_fd
