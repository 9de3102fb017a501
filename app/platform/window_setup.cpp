/*
 * Opens the X connection and creates the settings window on the chosen screen, sized by the scale
 * read from the root window's resources. openWindow then sets the window's properties and interns
 * the atoms that the clipboard and close handling read, sets up the xkb keyboard state, and
 * creates the cursors. mapWindow shows the window afterwards, and showCursor switches cursors. A
 * failed connection or a missing screen throws.
 */
#include "app/platform/window_setup.h"

#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/platform.h"
#include "app/platform/window_icon.h"
#include "app/platform/window_size.h"

namespace kestrelune::ui {

namespace {

constexpr std::uint32_t kBackgroundPixel = 0x0A1222;
// Glyphs of the X cursor font, indexed like the library's mouse cursors:
// left_ptr, xterm, fleur, sb_v_double_arrow, sb_h_double_arrow,
// bottom_left_corner, bottom_right_corner, hand2.
constexpr std::uint16_t kCursorGlyphs[8] = {68, 152, 52, 116, 108, 12, 14, 60};
constexpr std::uint32_t kMinSizeFlag = 16;

std::string rootResources(Platform& p) {
    // The length counts 32-bit units; with no reply, the resources are empty.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(p.conn, 0, p.root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 65536);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(p.conn, cookie, nullptr);
    if (!reply) return {};
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

void setProperty(Platform& p, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                 std::uint32_t count, const void* data) {
    xcb_change_property(p.conn, XCB_PROP_MODE_REPLACE, p.window, property, type, format, count,
                        data);
}

void setProperties(Platform& p) {
    const std::string name = "Kestrelune";
    const xcb_atom_t utf8 = p.internAtom("UTF8_STRING");
    // The name is written twice, as UTF-8 in _NET_WM_NAME and as STRING in WM_NAME, for clients
    // that read either property.
    setProperty(p, p.internAtom("_NET_WM_NAME"), utf8, 8, static_cast<std::uint32_t>(name.size()),
                name.data());
    setProperty(p, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(name.size()),
                name.data());
    const char wmClass[] = "kestrelune\0Kestrelune";  // each part ends in a NUL
    // sizeof counts the array's own closing NUL, so both the instance part and the class part end
    // in one.
    setProperty(p, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);

    // The 18 words follow WM_SIZE_HINTS: the flags word marks only the minimum size, and words 5
    // and 6 hold the scaled minimum width and height.
    std::uint32_t hints[18] = {};
    hints[0] = kMinSizeFlag;
    hints[5] = static_cast<std::uint32_t>(scaled(p.scale, kMinWindowWidth));
    hints[6] = static_cast<std::uint32_t>(scaled(p.scale, kMinWindowHeight));
    setProperty(p, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);

    p.atomWmProtocols = p.internAtom("WM_PROTOCOLS");
    p.atomWmDeleteWindow = p.internAtom("WM_DELETE_WINDOW");
    // Listing WM_DELETE_WINDOW makes the close button arrive as a ClientMessage, which handleEvent
    // turns into running = false.
    setProperty(p, p.atomWmProtocols, XCB_ATOM_ATOM, 32, 1, &p.atomWmDeleteWindow);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    setProperty(p, p.internAtom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    const std::vector<std::uint32_t> icon = iconProperty();
    setProperty(p, p.internAtom("_NET_WM_ICON"), XCB_ATOM_CARDINAL, 32,
                static_cast<std::uint32_t>(icon.size()), icon.data());

    // The clipboard code reads these atoms; atomClip names the property on this window where
    // pasted text is delivered.
    p.atomClipboard = p.internAtom("CLIPBOARD");
    p.atomUtf8String = utf8;
    p.atomTargets = p.internAtom("TARGETS");
    p.atomClip = p.internAtom("KESTRELUNE_CLIP");
}

void setupKeyboard(Platform& p) {
    p.xkbContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // Each failure returns early and leaves the later pointers null, and onKey then queues only
    // modifiers.
    if (!p.xkbContext) return;
    if (!xkb_x11_setup_xkb_extension(p.conn, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr,
                                     nullptr, nullptr, nullptr))
        return;
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(p.conn);
    if (device < 0) return;
    p.xkbKeymap =
        xkb_x11_keymap_new_from_device(p.xkbContext, p.conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!p.xkbKeymap) return;
    p.xkbState = xkb_x11_state_new_from_device(p.xkbKeymap, p.conn, device);
}

void createCursors(Platform& p) {
    p.cursorFont = xcb_generate_id(p.conn);
    const char fontName[] = "cursor";
    xcb_open_font(p.conn, p.cursorFont, sizeof fontName - 1, fontName);
    for (std::size_t i = 0; i < p.cursors.size(); ++i) {
        p.cursors[i] = xcb_generate_id(p.conn);
        // Each glyph's mask is the next glyph in the cursor font, and the cursor is drawn black on
        // white.
        xcb_create_glyph_cursor(p.conn, p.cursors[i], p.cursorFont, p.cursorFont, kCursorGlyphs[i],
                                kCursorGlyphs[i] + 1, 0, 0, 0, 65535, 65535, 65535);
    }
    xcb_flush(p.conn);
}

}  // namespace

void openWindow(Platform& p) {
    int screenNumber = 0;
    // A null name connects to the display named by DISPLAY, and screenNumber receives that
    // display's default screen.
    p.conn = xcb_connect(nullptr, &screenNumber);
    if (!p.conn || xcb_connection_has_error(p.conn))
        throw std::runtime_error("can't open the display");
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(p.conn));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) throw std::runtime_error("can't open the display");
    const xcb_screen_t& screen = *screens.data;
    p.root = screen.root;

    // The scale is read before the size, so the window is created at its scaled size.
    p.scale = scaleFromResources(rootResources(p));
    p.width = scaled(p.scale, kWindowWidth);
    p.height = scaled(p.scale, kWindowHeight);

    p.window = xcb_generate_id(p.conn);
    // The values go in the order of their mask bits, so the background pixel comes before the
    // event mask.
    const std::uint32_t values[2] = {
        kBackgroundPixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                              XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                              XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_POINTER_MOTION |
                              XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                              XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(p.conn, XCB_COPY_FROM_PARENT, p.window, p.root, 0, 0,
                      static_cast<std::uint16_t>(p.width), static_cast<std::uint16_t>(p.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // The properties are set here, before mapWindow, so the window manager finds them when it
    // takes the window.
    setProperties(p);
    setupKeyboard(p);
    createCursors(p);
}

void mapWindow(Platform& p) {
    xcb_map_window(p.conn, p.window);
    xcb_flush(p.conn);
}

void showCursor(Platform& p, int cursor) {
    // lastCursor starts at -2, so the first call always sets a cursor, and repeated calls with the
    // same cursor send nothing.
    if (cursor == p.lastCursor) return;
    p.lastCursor = cursor;
    // Any index outside 0 to 7 falls back to the first cursor.
    const xcb_cursor_t glyph = cursor >= 0 && cursor < static_cast<int>(p.cursors.size())
                                   ? p.cursors[cursor]
                                   : p.cursors[0];
    xcb_change_window_attributes(p.conn, p.window, XCB_CW_CURSOR, &glyph);
    xcb_flush(p.conn);
}

}  // namespace kestrelune::ui
