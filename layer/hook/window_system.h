// The Vulkan surface records of the three Linux window systems. They name
// Xlib and Wayland types only through pointers and ids, so declaring those
// here keeps the layer free of the Xlib and Wayland development headers;
// the typedefs are Xlib's own.
#pragma once

#include <vulkan/vulkan_core.h>
#include <xcb/xcb.h>

typedef struct _XDisplay Display;
typedef unsigned long Window;    // NOLINT(google-runtime-int): Xlib's XID
typedef unsigned long VisualID;  // NOLINT(google-runtime-int)
struct wl_display;
struct wl_surface;

#include <vulkan/vulkan_wayland.h>
#include <vulkan/vulkan_xcb.h>
#include <vulkan/vulkan_xlib.h>
