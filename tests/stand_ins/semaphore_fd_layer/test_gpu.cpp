/*
 * Builds one instance at API 1.3, takes the single physical device it reports, and makes a device
 * with timeline semaphores, synchronization2 and VK_KHR_external_semaphore_fd on one queue of
 * family 0. Instance commands come from the loader's vkGetInstanceProcAddr and device commands
 * through getDeviceProcAddr, so every semaphore and submit helper reaches the driver through the
 * layers the instance loaded. Each helper wraps one call; some check it with gtest EXPECT and
 * return a plain value, others return the VkResult for the test to check.
 */
#include "tests/stand_ins/semaphore_fd_layer/test_gpu.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/loader.h"
#include "engine/vk_struct.h"

namespace kestrelune::test {

using quorvane::motion::vkStruct;

TestGpu::TestGpu() {
    // ASSERT_ failures return only from open(), which is why setup sits in a void function; the
    // constructor then ends with whatever handles were made.
    open();
}

void TestGpu::open() {
    const auto& vk = quorvane::motion::loader();
    auto app = vkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.apiVersion = VK_API_VERSION_1_3;
    auto info = vkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    ASSERT_EQ(vk.vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        instanceCall("vkEnumeratePhysicalDevices"));
    // count starts at 1 so at most one handle is written; VK_INCOMPLETE is positive and passes
    // ASSERT_GE, and count must then be exactly 1.
    uint32_t count = 1;
    ASSERT_GE(enumerate(instance_, &count, &physicalDevice_), 0);
    ASSERT_EQ(count, 1u);

    // v13 is chained behind v12, and v12 is the device info's pNext.
    auto v13 = vkStruct<VkPhysicalDeviceVulkan13Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    v13.synchronization2 = VK_TRUE;
    auto v12 = vkStruct<VkPhysicalDeviceVulkan12Features>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, &v13);
    v12.timelineSemaphore = VK_TRUE;
    const float priority = 1.0f;
    auto queueInfo = vkStruct<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    const char* extensions[] = {"VK_KHR_external_semaphore_fd"};
    auto deviceInfo = vkStruct<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &v12);
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    deviceInfo.enabledExtensionCount = 1;
    deviceInfo.ppEnabledExtensionNames = extensions;
    auto createDevice = reinterpret_cast<PFN_vkCreateDevice>(instanceCall("vkCreateDevice"));
    ASSERT_EQ(createDevice(physicalDevice_, &deviceInfo, nullptr, &device_), VK_SUCCESS);
    // Stored for call<>, which every device helper below goes through.
    getDeviceProcAddr =
        reinterpret_cast<PFN_vkGetDeviceProcAddr>(instanceCall("vkGetDeviceProcAddr"));
    // Queue 0 of family 0, the one queue requested above.
    call<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device_, 0, 0, &queue_);
}

TestGpu::~TestGpu() {
    // Device before instance, each only if made, so a failed open still cleans up.
    if (device_) call<PFN_vkDestroyDevice>("vkDestroyDevice")(device_, nullptr);
    if (instance_)
        reinterpret_cast<PFN_vkDestroyInstance>(instanceCall("vkDestroyInstance"))(instance_,
                                                                                   nullptr);
}

PFN_vkVoidFunction TestGpu::instanceCall(const char* name) const {
    return quorvane::motion::loader().vkGetInstanceProcAddr(instance_, name);
}

VkSemaphore TestGpu::timeline(bool exportable, uint64_t initial) {
    // The export record is chained behind the type record only when exportable, and initial sets
    // the timeline's starting value.
    auto exportInfo =
        vkStruct<VkExportSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO);
    exportInfo.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO,
                                   exportable ? &exportInfo : nullptr, VK_SEMAPHORE_TYPE_TIMELINE,
                                   initial};
    auto info = vkStruct<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
    VkSemaphore semaphore = VK_NULL_HANDLE;
    // EXPECT keeps the test running on failure, and the handle then stays null.
    EXPECT_EQ(call<PFN_vkCreateSemaphore>("vkCreateSemaphore")(device_, &info, nullptr, &semaphore),
              VK_SUCCESS);
    return semaphore;
}

void TestGpu::destroy(VkSemaphore semaphore) {
    call<PFN_vkDestroySemaphore>("vkDestroySemaphore")(device_, semaphore, nullptr);
}

VkResult TestGpu::exportFd(VkSemaphore semaphore, int* fd) {
    auto info = vkStruct<VkSemaphoreGetFdInfoKHR>(VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR);
    info.semaphore = semaphore;
    info.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    return call<PFN_vkGetSemaphoreFdKHR>("vkGetSemaphoreFdKHR")(device_, &info, fd);
}

// On success the implementation owns fd, so the test must not close it; on failure it stays with
// the caller.
VkResult TestGpu::importFd(VkSemaphore semaphore, int fd) {
    auto info =
        vkStruct<VkImportSemaphoreFdInfoKHR>(VK_STRUCTURE_TYPE_IMPORT_SEMAPHORE_FD_INFO_KHR);
    info.semaphore = semaphore;
    info.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_OPAQUE_FD_BIT;
    info.fd = fd;
    return call<PFN_vkImportSemaphoreFdKHR>("vkImportSemaphoreFdKHR")(device_, &info);
}

uint64_t TestGpu::value(VkSemaphore semaphore) {
    // Stays 0 when the query fails, after EXPECT has flagged it.
    uint64_t v = 0;
    EXPECT_EQ(
        call<PFN_vkGetSemaphoreCounterValue>("vkGetSemaphoreCounterValue")(device_, semaphore, &v),
        VK_SUCCESS);
    return v;
}

VkResult TestGpu::signal(VkSemaphore semaphore, uint64_t value) {
    VkSemaphoreSignalInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO, nullptr, semaphore, value};
    return call<PFN_vkSignalSemaphore>("vkSignalSemaphore")(device_, &info);
}

VkResult TestGpu::wait(VkSemaphore semaphore, uint64_t value, uint64_t timeoutNs) {
    auto info = vkStruct<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
    info.semaphoreCount = 1;
    info.pSemaphores = &semaphore;
    info.pValues = &value;
    // No flags are set, so the wait ends when the single value is reached or the timeout passes.
    return call<PFN_vkWaitSemaphores>("vkWaitSemaphores")(device_, &info, timeoutNs);
}

VkResult TestGpu::submit(bool submit2, VkSemaphore waitOn, uint64_t waitValue, VkSemaphore signalOn,
                         uint64_t signalValue) {
    if (submit2) {
        auto waitInfo = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        waitInfo.semaphore = waitOn;
        waitInfo.value = waitValue;
        waitInfo.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        auto signalInfo = vkStruct<VkSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO);
        signalInfo.semaphore = signalOn;
        signalInfo.value = signalValue;
        signalInfo.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
        auto info = vkStruct<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
        // A null semaphore gives a count of 0, so the unused info is never read.
        info.waitSemaphoreInfoCount = waitOn ? 1 : 0;
        info.pWaitSemaphoreInfos = &waitInfo;
        info.signalSemaphoreInfoCount = signalOn ? 1 : 0;
        info.pSignalSemaphoreInfos = &signalInfo;
        return call<PFN_vkQueueSubmit2>("vkQueueSubmit2")(queue_, 1, &info, VK_NULL_HANDLE);
    }
    // The vkQueueSubmit path needs one stage mask per wait and the values record in pNext for
    // timeline values.
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    auto values =
        vkStruct<VkTimelineSemaphoreSubmitInfo>(VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO);
    values.waitSemaphoreValueCount = waitOn ? 1 : 0;
    values.pWaitSemaphoreValues = &waitValue;
    values.signalSemaphoreValueCount = signalOn ? 1 : 0;
    values.pSignalSemaphoreValues = &signalValue;
    auto info = vkStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO, &values);
    info.waitSemaphoreCount = waitOn ? 1 : 0;
    info.pWaitSemaphores = &waitOn;
    info.pWaitDstStageMask = &stage;
    info.signalSemaphoreCount = signalOn ? 1 : 0;
    info.pSignalSemaphores = &signalOn;
    return call<PFN_vkQueueSubmit>("vkQueueSubmit")(queue_, 1, &info, VK_NULL_HANDLE);
}

VkResult TestGpu::queueWaitIdle() {
    // Used by tests to wait for their submissions to finish on the one queue.
    return call<PFN_vkQueueWaitIdle>("vkQueueWaitIdle")(queue_);
}

}  // namespace kestrelune::test
