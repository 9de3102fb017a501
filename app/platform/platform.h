// The settings window's X11 side: the connection, the window, its atoms,
// keyboard state, cursors and clipboard texts, and the translation of X
// events into the UI library's input.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "app/platform/input_events.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace kestrelune::ui {

struct Platform {
    Platform() = default;
    ~Platform();
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    xcb_atom_t internAtom(const char* name);
    // Applies one X event; the caller frees it.
    void handleEvent(const xcb_generic_event_t* event);

    xcb_connection_t* conn = nullptr;
    xcb_window_t window = 0;
    xcb_window_t root = 0;
    std::int32_t width = 1180;
    std::int32_t height = 800;
    float scale = 1.0f;
    bool running = true;
    bool focused = false;
    bool needsRedraw = true;
    xcb_atom_t atomWmProtocols = 0;
    xcb_atom_t atomWmDeleteWindow = 0;
    xcb_atom_t atomClipboard = 0;
    xcb_atom_t atomUtf8String = 0;
    xcb_atom_t atomTargets = 0;
    xcb_atom_t atomClip = 0;
    xkb_context* xkbContext = nullptr;
    xkb_keymap* xkbKeymap = nullptr;
    xkb_state* xkbState = nullptr;
    std::int32_t lastCursor = -2;
    std::array<xcb_cursor_t, 8> cursors{};
    xcb_font_t cursorFont = 0;
    std::string clipboardOut;
    std::string clipboardIn;
    // Input not yet handed to the library (see input_queue.h).
    std::deque<InputEvent> input;

private:
    void onKey(const xcb_key_press_event_t& e, bool press);
    void onButton(const xcb_button_press_event_t& e, bool press);
    void pushModifiers(std::uint16_t state);
    void pushMouse(float x, float y);
};

}  // namespace kestrelune::ui
