// The Vulkan loader, opened at run time: neither the layer nor the tool links
// libvulkan into the engine, and the layer itself is loaded by that loader.
#pragma once

#include <vulkan/vulkan.h>

#include <mutex>
#include <string>

namespace quorvane::motion {

struct VulkanLoader {
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
    PFN_vkCreateInstance vkCreateInstance = nullptr;
    PFN_vkEnumerateInstanceVersion vkEnumerateInstanceVersion = nullptr;  // null before 1.1
    PFN_vkEnumerateInstanceExtensionProperties vkEnumerateInstanceExtensionProperties = nullptr;
};

// The process-wide table, loaded on the first call. Throws std::runtime_error
// when the loader is unusable; a failed load is never retried, every later
// call throws the same text.
const VulkanLoader& loader();

namespace detail {

// How the library is opened; replaced by fakes in tests.
struct LibraryOps {
    void* (*open)(const char* name);
    void* (*symbol)(void* library, const char* name);
    std::string (*lastError)();
};

LibraryOps systemLibraryOps();

// One load, kept with its outcome. The load itself never throws, so a failure
// cannot make std::call_once run it again.
class LoaderOnce {
public:
    explicit LoaderOnce(LibraryOps ops) : ops_(ops) {}
    const VulkanLoader& get();

private:
    void load() noexcept;

    LibraryOps ops_;
    std::once_flag once_;
    VulkanLoader table_;
    std::string error_;
};

}  // namespace detail

}  // namespace quorvane::motion
