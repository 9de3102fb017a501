/*
 * Opens the Vulkan loader library with dlopen at most once per process and fills a VulkanLoader
 * table with global commands resolved through vkGetInstanceProcAddr. All dl calls go through a
 * LibraryOps table of function pointers, so tests can swap in fakes. LoaderOnce::get runs load
 * under std::call_once, then either returns the table or throws the recorded error text. loader()
 * holds the single process-wide LoaderOnce, built on the real dl calls.
 */
#include "engine/loader.h"

#include <dlfcn.h>

#include <stdexcept>

namespace quorvane::motion {

namespace detail {

namespace {

void* openLibrary(const char* name) {
    // RTLD_NOW resolves every symbol at open time, so an unusable library fails here rather than
    // on a later call; RTLD_LOCAL keeps its symbols out of lookups by libraries opened afterwards.
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(void* library, const char* name) {
    return dlsym(library, name);
}

std::string dlError() {
    const char* text = dlerror();
    // dlerror returns null when nothing failed since its last call; that case becomes an empty
    // string.
    return text ? text : "";
}

}  // namespace

LibraryOps systemLibraryOps() {
    return {openLibrary, findSymbol, dlError};
}

void LoaderOnce::load() noexcept {
    try {
        void* library = ops_.open("libvulkan.so.1");
        if (!library) library = ops_.open("libvulkan.so");
        if (!library) {
            error_ = "cannot load libvulkan.so.1: " + ops_.lastError();
            return;
        }
        // The handle is kept for the life of the process.
        auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
            ops_.symbol(library, "vkGetInstanceProcAddr"));
        if (!gipa) {
            error_ = "libvulkan has no vkGetInstanceProcAddr";
            return;
        }
        table_.vkGetInstanceProcAddr = gipa;
        table_.vkCreateInstance =
            reinterpret_cast<PFN_vkCreateInstance>(gipa(VK_NULL_HANDLE, "vkCreateInstance"));
        table_.vkEnumerateInstanceVersion = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
            gipa(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"));
        table_.vkEnumerateInstanceExtensionProperties =
            reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(
                gipa(VK_NULL_HANDLE, "vkEnumerateInstanceExtensionProperties"));
    } catch (...) {
        error_ = "Vulkan loader unavailable";
    }
}

const VulkanLoader& LoaderOnce::get() {
    std::call_once(once_, [this] { load(); });
    if (table_.vkCreateInstance) return table_;
    throw std::runtime_error(error_.empty() ? "Vulkan loader unavailable" : error_);
}

}  // namespace detail

const VulkanLoader& loader() {
    static detail::LoaderOnce once(detail::systemLibraryOps());
    return once.get();
}

}  // namespace quorvane::motion
