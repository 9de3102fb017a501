// The native window behind each Vulkan surface the game creates, so that a
// second GPU can present into the game's own window.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

// Defined by the window-system headers, which only the implementation needs.
struct VkXcbSurfaceCreateInfoKHR;
struct VkXlibSurfaceCreateInfoKHR;
struct VkWaylandSurfaceCreateInfoKHR;

namespace kestrelune::fg {

struct NativeWindow {
    static constexpr std::uint32_t kXcb = 1;
    static constexpr std::uint32_t kXlib = 2;
    static constexpr std::uint32_t kWayland = 3;

    std::uint32_t kind = 0;
    void* display = nullptr;    // xcb_connection_t*, Xlib Display* or wl_display*
    std::uint64_t window = 0;   // xcb or Xlib window id; 0 for Wayland
    void* wlSurface = nullptr;  // wl_surface* for Wayland, else null
};

}  // namespace kestrelune::fg

namespace kestrelune::layer {

// The surface map's own mutex: held for one insertion, removal or lookup at a
// time, never together with another layer lock and never across a Vulkan call.
std::mutex& surfaceMutex();

// The process's map from surface handle to window; made on first use and
// never freed. Callers hold surfaceMutex() while they use it.
std::unordered_map<std::uint64_t, fg::NativeWindow>& surfaceWindows();

// Records (or replaces) the window of `surface`, under surfaceMutex().
void rememberSurfaceWindow(VkSurfaceKHR surface, const fg::NativeWindow& window);

// The three window-system surface constructors and the destructor, as the
// command table hands them out. Constructors answer
// VK_ERROR_EXTENSION_NOT_PRESENT when no instance of the layer can reach the
// next layer's command.
VkResult VKAPI_CALL vkCreateXcbSurfaceKHR(VkInstance instance,
                                          const VkXcbSurfaceCreateInfoKHR* createInfo,
                                          const VkAllocationCallbacks* allocator,
                                          VkSurfaceKHR* surface);
VkResult VKAPI_CALL vkCreateXlibSurfaceKHR(VkInstance instance,
                                           const VkXlibSurfaceCreateInfoKHR* createInfo,
                                           const VkAllocationCallbacks* allocator,
                                           VkSurfaceKHR* surface);
VkResult VKAPI_CALL vkCreateWaylandSurfaceKHR(VkInstance instance,
                                              const VkWaylandSurfaceCreateInfoKHR* createInfo,
                                              const VkAllocationCallbacks* allocator,
                                              VkSurfaceKHR* surface);
void VKAPI_CALL vkDestroySurfaceKHR(VkInstance instance, VkSurfaceKHR surface,
                                    const VkAllocationCallbacks* allocator);

}  // namespace kestrelune::layer
