// A fresh process for the trace switch, which is read once per process:
// traces once, flips KESTRELUNE_TRACE, traces again. With "present UUID" it
// first builds a Presenter on that GPU for a window on $DISPLAY, tracing
// its steps.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "engine/device.h"
#include "layer/remote/presenter.h"

namespace {

void present(const char* gpu) {
    quorvane::motion::DeviceOptions options;
    options.gpu = gpu;
    options.present = true;
    quorvane::motion::Device device(options);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 32, 32, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    kestrelune::fg::NativeWindow native;
    native.kind = kestrelune::fg::NativeWindow::kXcb;
    native.display = connection;
    native.window = window;
    {
        kestrelune::layer::Presenter presenter(device, native, VK_FORMAT_B8G8R8A8_UNORM,
                                               VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
                                               VK_PRESENT_MODE_FIFO_KHR, {32, 32});
    }
    device.destroy();
    xcb_disconnect(connection);
}

}  // namespace

int main(int argc, char** argv) {
    using kestrelune::layer::Presenter;
    if (argc > 2 && std::strcmp(argv[1], "present") == 0) present(argv[2]);
    Presenter::trace("first");
    if (std::getenv("KESTRELUNE_TRACE"))
        unsetenv("KESTRELUNE_TRACE");
    else
        setenv("KESTRELUNE_TRACE", "1", 1);
    Presenter::trace("second");
    return 0;
}
