// One VkInstance and VkDevice on lavapipe with timeline semaphores and
// VK_KHR_external_semaphore_fd enabled, and the few calls the stand-in's
// tests make on them.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>

namespace kestrelune::test {

class TestGpu {
public:
    // Fails the current test (and leaves device() null) when it cannot be made.
    TestGpu();
    ~TestGpu();
    TestGpu(const TestGpu&) = delete;
    TestGpu& operator=(const TestGpu&) = delete;

    VkDevice device() const { return device_; }
    VkQueue queue() const { return queue_; }
    VkPhysicalDevice physicalDevice() const { return physicalDevice_; }
    PFN_vkVoidFunction instanceCall(const char* name) const;

    VkSemaphore timeline(bool exportable, uint64_t initial = 0);
    void destroy(VkSemaphore semaphore);
    VkResult exportFd(VkSemaphore semaphore, int* fd);
    VkResult importFd(VkSemaphore semaphore, int fd);
    uint64_t value(VkSemaphore semaphore);
    VkResult signal(VkSemaphore semaphore, uint64_t value);
    VkResult wait(VkSemaphore semaphore, uint64_t value, uint64_t timeoutNs);

    // One empty submission that waits for `waitValue` of `waitOn` (none when
    // null) and signals `signalValue` of `signalOn` (none when null), with
    // vkQueueSubmit or vkQueueSubmit2.
    VkResult submit(bool submit2, VkSemaphore waitOn, uint64_t waitValue, VkSemaphore signalOn,
                    uint64_t signalValue);
    VkResult queueWaitIdle();

    PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;

private:
    void open();

    template <class F>
    F call(const char* name) const {
        return reinterpret_cast<F>(getDeviceProcAddr(device_, name));
    }

    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
};

}  // namespace kestrelune::test
