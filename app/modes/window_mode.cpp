/*
 * Runs the settings window. It creates the platform and its window, then the ImGui context with
 * fonts, keyboard navigation, clipboard hooks and key map, then the renderer and the app state,
 * maps the window, and hands all of them to the event loop. ContextOwner and RendererOwner tie the
 * release of the context and the renderer to scope, so a throw during setup still frees whatever
 * was already built, in reverse order.
 */
#include "app/modes/window_mode.h"

#include <imgui.h>

#include "app/event_loop.h"
#include "app/platform/clipboard.h"
#include "app/platform/input_queue.h"
#include "app/platform/platform.h"
#include "app/platform/window_setup.h"
#include "app/render/renderer.h"
#include "app/state/app_state.h"
#include "app/ui/theme.h"

namespace kestrelune::ui {

namespace {

// Destroys the ImGui context when it leaves scope, which happens after the renderer and the state
// declared later in runWindowMode are gone.
struct ContextOwner {
    ImGuiContext* context;
    ~ContextOwner() { ImGui::DestroyContext(context); }
};

struct RendererOwner {
    Renderer* renderer = nullptr;
    ~RendererOwner() { Renderer::destroy(renderer); }
};

}  // namespace

int runWindowMode() {
    // Declaration order is the order of construction; unwinding runs the
    // other way, the app state (which saves) first.
    Platform platform;
    openWindow(platform);

    IMGUI_CHECKVERSION();
    ContextOwner context{ImGui::CreateContext()};
    setupFontsAndStyle(platform.scale);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.UserData = &platform;
    io.ClipboardUserData = &platform;
    io.GetClipboardTextFn = getClipboardText;
    io.SetClipboardTextFn = setClipboardText;
    setupKeyMap(io);

    RendererOwner renderer;
    Renderer::create(renderer.renderer, &platform, 0, 0);
    AppState state(&platform);
    mapWindow(platform);

    runEventLoop(platform, renderer.renderer, state);
    state.saveBeforeClose();
    return 0;
}

}  // namespace kestrelune::ui
