/*
 * Records the native window behind each surface the game creates, keyed by the surface handle, in
 * one map guarded by one process-wide mutex. Each create entry point forwards to the next layer
 * first and records the window only after VK_SUCCESS; a failure to record is logged and swallowed.
 * Destroy forgets the window before forwarding, and all entry points look up the next layer's
 * command by name on each call.
 */
#include "layer/hook/surface_windows.h"

#include "layer/guard.h"
#include "layer/hook/window_system.h"
#include "layer/registries.h"

namespace kestrelune::layer {

std::mutex& surfaceMutex() {
    // Never deleted, so static destruction at process exit does not destroy the mutex.
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::unordered_map<std::uint64_t, fg::NativeWindow>& surfaceWindows() {
    // Also never deleted; here it is only read or changed while surfaceMutex is held.
    static auto* map = new std::unordered_map<std::uint64_t, fg::NativeWindow>;
    return *map;
}

void rememberSurfaceWindow(VkSurfaceKHR surface, const fg::NativeWindow& window) {
    std::lock_guard lock(surfaceMutex());
    // The handle becomes a 64-bit key; a handle value already in the map has its old window
    // replaced.
    surfaceWindows()[reinterpret_cast<std::uint64_t>(surface)] = window;
}

namespace {

// The next layer's command `name` for `instance`, or null.
template <class Fn>
Fn nextInstanceCommand(VkInstance instance, const char* name) {
    // Before nextInstanceLookup is set the lookup gives null, so a create answers
    // VK_ERROR_EXTENSION_NOT_PRESENT and a destroy forwards nothing.
    PFN_vkGetInstanceProcAddr lookup = nextInstanceLookup.load();
    if (!lookup) return nullptr;
    return reinterpret_cast<Fn>(lookup(instance, name));
}

template <class Fn, class Info, class MakeWindow>
VkResult createSurface(const char* name, VkInstance instance, const Info* createInfo,
                       const VkAllocationCallbacks* allocator, VkSurfaceKHR* surface,
                       MakeWindow makeWindow) {
    // An exception escaping the body becomes VK_ERROR_INITIALIZATION_FAILED and is logged once per
    // entry name.
    return guardedResult(name, VK_ERROR_INITIALIZATION_FAILED, [&] {
        auto next = nextInstanceCommand<Fn>(instance, name);
        if (!next) return VK_ERROR_EXTENSION_NOT_PRESENT;
        VkResult result = next(instance, createInfo, allocator, surface);
        // A failed create is returned unchanged and nothing is recorded for it.
        if (result != VK_SUCCESS) return result;
        // The surface exists now: a failure to remember its window only
        // keeps a second GPU from presenting into it.
        guardedVoid(name, [&] { rememberSurfaceWindow(*surface, makeWindow(*createInfo)); });
        return VK_SUCCESS;
    });
}

}  // namespace

VkResult VKAPI_CALL vkCreateXcbSurfaceKHR(VkInstance instance,
                                          const VkXcbSurfaceCreateInfoKHR* createInfo,
                                          const VkAllocationCallbacks* allocator,
                                          VkSurfaceKHR* surface) {
    return createSurface<PFN_vkCreateXcbSurfaceKHR>(
        "vkCreateXcbSurfaceKHR", instance, createInfo, allocator, surface,
        [](const VkXcbSurfaceCreateInfoKHR& info) {
            // The Xcb connection and window id go in; the last field is null for this kind.
            return fg::NativeWindow{fg::NativeWindow::kXcb, info.connection, info.window, nullptr};
        });
}

VkResult VKAPI_CALL vkCreateXlibSurfaceKHR(VkInstance instance,
                                           const VkXlibSurfaceCreateInfoKHR* createInfo,
                                           const VkAllocationCallbacks* allocator,
                                           VkSurfaceKHR* surface) {
    return createSurface<PFN_vkCreateXlibSurfaceKHR>(
        "vkCreateXlibSurfaceKHR", instance, createInfo, allocator, surface,
        [](const VkXlibSurfaceCreateInfoKHR& info) {
            // Xlib's window id is widened to 64 bits to fit the shared window field.
            return fg::NativeWindow{fg::NativeWindow::kXlib, info.dpy,
                                    static_cast<std::uint64_t>(info.window), nullptr};
        });
}

VkResult VKAPI_CALL vkCreateWaylandSurfaceKHR(VkInstance instance,
                                              const VkWaylandSurfaceCreateInfoKHR* createInfo,
                                              const VkAllocationCallbacks* allocator,
                                              VkSurfaceKHR* surface) {
    return createSurface<PFN_vkCreateWaylandSurfaceKHR>(
        "vkCreateWaylandSurfaceKHR", instance, createInfo, allocator, surface,
        [](const VkWaylandSurfaceCreateInfoKHR& info) {
            // Wayland has no numeric window id, so 0 goes there and the wl_surface goes in the
            // last field.
            return fg::NativeWindow{fg::NativeWindow::kWayland, info.display, 0, info.surface};
        });
}

void VKAPI_CALL vkDestroySurfaceKHR(VkInstance instance, VkSurfaceKHR surface,
                                    const VkAllocationCallbacks* allocator) {
    guardedVoid("vkDestroySurfaceKHR", [&] {
        {
            std::lock_guard lock(surfaceMutex());
            // The entry is erased and the lock released before the next layer's destroy runs, so
            // the lock is never held across that call; an unknown or null surface erases nothing.
            surfaceWindows().erase(reinterpret_cast<std::uint64_t>(surface));
        }
        // Without the next layer's destroy, the surface is only forgotten here.
        if (auto next =
                nextInstanceCommand<PFN_vkDestroySurfaceKHR>(instance, "vkDestroySurfaceKHR"))
            next(instance, surface, allocator);
    });
}

}  // namespace kestrelune::layer
