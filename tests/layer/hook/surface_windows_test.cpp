// The native window recorded for each surface, and the surface hooks'
// path to the next layer.
#include <gtest/gtest.h>

#include "layer/hook/surface_windows.h"
#include "layer/hook/window_system.h"
#include "layer/instance.h"
#include "tests/support/fake_next_layer.h"

namespace kestrelune::layer {
namespace {

using test::FakeNextLayer;

// Reads the window recorded for a surface while holding surfaceMutex(). It returns std::nullopt
// when nothing is recorded, so tests can check both an entry's fields and its absence.
std::optional<fg::NativeWindow> windowOf(VkSurfaceKHR surface) {
    std::lock_guard lock(surfaceMutex());
    auto& map = surfaceWindows();
    // Entries are keyed by the handle's bits as std::uint64_t, so a VK_NULL_HANDLE surface looks
    // up key 0.
    auto it = map.find(reinterpret_cast<std::uint64_t>(surface));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Creates an XCB, an Xlib and a Wayland surface through the layer and checks that each constructor
// stored its own platform's handles, then destroys the XCB one.
TEST(SurfaceWindows, EachConstructorRecordsItsWindowAndDestructionForgetsIt) {
    FakeNextLayer fake;
    VkInstance instance = test::createInstanceThroughLayer(fake);
    auto* connection = reinterpret_cast<xcb_connection_t*>(0xc0);
    VkXcbSurfaceCreateInfoKHR xcb{};
    xcb.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
    xcb.connection = connection;
    xcb.window = 0xfffffff0u;
    VkSurfaceKHR xcbSurface = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateXcbSurfaceKHR(instance, &xcb, nullptr, &xcbSurface), VK_SUCCESS);
    auto window = windowOf(xcbSurface);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->kind, fg::NativeWindow::kXcb);
    EXPECT_EQ(window->display, connection);
    // 0xfffffff0 has the top bit of 32 set. Matching the 64-bit 0xfffffff0 shows the XCB window
    // was widened without sign extension.
    EXPECT_EQ(window->window, 0xfffffff0ull);
    // An XCB record leaves the Wayland surface pointer null.
    EXPECT_EQ(window->wlSurface, nullptr);

    VkXlibSurfaceCreateInfoKHR xlib{};
    xlib.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
    xlib.dpy = reinterpret_cast<Display*>(0xd0);
    xlib.window = 0x123456789ul;
    VkSurfaceKHR xlibSurface = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateXlibSurfaceKHR(instance, &xlib, nullptr, &xlibSurface), VK_SUCCESS);
    EXPECT_EQ(windowOf(xlibSurface)->kind, fg::NativeWindow::kXlib);
    // 0x123456789 does not fit in 32 bits, so this shows the Xlib window keeps its full width.
    EXPECT_EQ(windowOf(xlibSurface)->window, 0x123456789ull);

    VkWaylandSurfaceCreateInfoKHR wayland{};
    wayland.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
    wayland.display = reinterpret_cast<wl_display*>(0xe0);
    wayland.surface = reinterpret_cast<wl_surface*>(0xe8);
    VkSurfaceKHR waylandSurface = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateWaylandSurfaceKHR(instance, &wayland, nullptr, &waylandSurface), VK_SUCCESS);
    window = windowOf(waylandSurface);
    EXPECT_EQ(window->kind, fg::NativeWindow::kWayland);
    // A Wayland record has no window ID: it carries the wl_surface pointer in its place, with
    // window 0.
    EXPECT_EQ(window->window, 0u);
    EXPECT_EQ(window->wlSurface, wayland.surface);

    // The entry is gone before the next layer sees the destruction.
    fake.clearCalls();
    // Calls were cleared just before this, so exactly one forwarded call is expected.
    vkDestroySurfaceKHR(instance, xcbSurface, nullptr);
    EXPECT_FALSE(windowOf(xcbSurface));
    EXPECT_EQ(fake.calls(), std::vector<std::string>{"vkDestroySurfaceKHR"});
    vkDestroyInstance(instance, nullptr);
}

// Recording under a handle value that already has an entry overwrites it: the lookup returns the
// later window 2, not 1.
TEST(SurfaceWindows, AReusedHandleGetsTheNewWindow) {
    auto surface = reinterpret_cast<VkSurfaceKHR>(0x9990);
    rememberSurfaceWindow(surface, {fg::NativeWindow::kXcb, nullptr, 1, nullptr});
    rememberSurfaceWindow(surface, {fg::NativeWindow::kXlib, nullptr, 2, nullptr});
    EXPECT_EQ(windowOf(surface)->window, 2u);
}

// An instance the layer never registered makes the XCB constructor return
// VK_ERROR_EXTENSION_NOT_PRESENT without calling the next layer. A registered instance whose next
// layer never supplied the Wayland constructor gets the same result.
TEST(SurfaceWindows, UnknownInstancesAndMissingCommandsRecordNothing) {
    FakeNextLayer fake;
    // A fake dispatchable object with no registered instance behind it.
    test::FakeObject stranger{&stranger, 0};
    VkXcbSurfaceCreateInfoKHR xcb{};
    xcb.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    EXPECT_EQ(
        vkCreateXcbSurfaceKHR(reinterpret_cast<VkInstance>(&stranger), &xcb, nullptr, &surface),
        VK_ERROR_EXTENSION_NOT_PRESENT);
    EXPECT_TRUE(fake.calls().empty());

    // This is set before the instance is created, because the next layer's commands are looked up
    // at creation.
    fake.missing = {"vkCreateWaylandSurfaceKHR"};
    VkInstance instance = test::createInstanceThroughLayer(fake);
    VkWaylandSurfaceCreateInfoKHR wayland{};
    wayland.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
    EXPECT_EQ(vkCreateWaylandSurfaceKHR(instance, &wayland, nullptr, &surface),
              VK_ERROR_EXTENSION_NOT_PRESENT);
    vkDestroyInstance(instance, nullptr);
}

TEST(SurfaceWindows, AFailedCreationIsReturnedUnchangedAndRecordsNothing) {
    FakeNextLayer fake;
    VkInstance instance = test::createInstanceThroughLayer(fake);
    // The fake hands these results out one per surface creation, in order. XCB, Xlib and Wayland
    // get out-of-host-memory, native-window-in-use and surface-lost respectively, and each is
    // returned to the caller as is.
    fake.surfaceResults = {VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_NATIVE_WINDOW_IN_USE_KHR,
                           VK_ERROR_SURFACE_LOST_KHR};
    VkXcbSurfaceCreateInfoKHR xcb{};
    xcb.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
    xcb.window = 7;
    VkXlibSurfaceCreateInfoKHR xlib{};
    xlib.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
    xlib.window = 8;
    VkWaylandSurfaceCreateInfoKHR wayland{};
    wayland.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
    VkSurfaceKHR surfaces[3] = {};
    EXPECT_EQ(vkCreateXcbSurfaceKHR(instance, &xcb, nullptr, &surfaces[0]),
              VK_ERROR_OUT_OF_HOST_MEMORY);
    EXPECT_EQ(vkCreateXlibSurfaceKHR(instance, &xlib, nullptr, &surfaces[1]),
              VK_ERROR_NATIVE_WINDOW_IN_USE_KHR);
    EXPECT_EQ(vkCreateWaylandSurfaceKHR(instance, &wayland, nullptr, &surfaces[2]),
              VK_ERROR_SURFACE_LOST_KHR);
    // Whatever handle each failed call left behind, no window is recorded under it.
    for (VkSurfaceKHR surface : surfaces)
        EXPECT_FALSE(windowOf(surface));
    vkDestroyInstance(instance, nullptr);
}

TEST(SurfaceWindows, TheNextLayersCommandIsTheOneFoundAtInstanceCreation) {
    // Asked after creation, the loader's last link answers with the top of
    // the chain, which is the layer itself; calling that would recurse.
    FakeNextLayer fake;
    // After creation, the fake answers lookups of these two names with the layer's own entry
    // points. The layer must still reach the fake through the pointers it stored at creation.
    fake.lateAnswers["vkCreateXcbSurfaceKHR"] =
        reinterpret_cast<PFN_vkVoidFunction>(&vkCreateXcbSurfaceKHR);
    fake.lateAnswers["vkDestroySurfaceKHR"] =
        reinterpret_cast<PFN_vkVoidFunction>(&vkDestroySurfaceKHR);
    VkInstance instance = test::createInstanceThroughLayer(fake);
    VkXcbSurfaceCreateInfoKHR xcb{};
    xcb.sType = VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    fake.clearCalls();
    ASSERT_EQ(vkCreateXcbSurfaceKHR(instance, &xcb, nullptr, &surface), VK_SUCCESS);
    vkDestroySurfaceKHR(instance, surface, nullptr);
    // The fake logs its XCB creation as "vkCreateSurface". Seeing both names shows each call
    // reached the fake itself.
    EXPECT_EQ(fake.calls(), (std::vector<std::string>{"vkCreateSurface", "vkDestroySurfaceKHR"}));
    vkDestroyInstance(instance, nullptr);
}

}  // namespace
}  // namespace kestrelune::layer
