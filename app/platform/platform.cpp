/*
 * Turns X events into queued InputEvents and owns the X and xkb resources of the window.
 * handleEvent dispatches on the event type. Key and button events go through onKey and onButton,
 * which first push the four modifier states from the event, so each transition's run carries them.
 * Input events set needsRedraw, and a WM_DELETE_WINDOW message clears running.
 */
#include "app/platform/platform.h"

#include <xkbcommon/xkbcommon.h>

#include <cfloat>
#include <cstdlib>

#include "app/platform/clipboard.h"

namespace kestrelune::ui {

Platform::~Platform() {
    // The xkb objects are released state first, then keymap, then context; the X resources are
    // freed before their connection closes.
    if (xkbState) xkb_state_unref(xkbState);
    if (xkbKeymap) xkb_keymap_unref(xkbKeymap);
    if (xkbContext) xkb_context_unref(xkbContext);
    if (conn) {
        for (xcb_cursor_t cursor : cursors)
            if (cursor) xcb_free_cursor(conn, cursor);
        if (cursorFont) xcb_close_font(conn, cursorFont);
        if (window) xcb_destroy_window(conn, window);
        xcb_disconnect(conn);
    }
}

xcb_atom_t Platform::internAtom(const char* name) {
    // This makes a round trip to the server. With only_if_exists set to 0, a missing atom is
    // created, and 0 comes back only when no reply arrives.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(
        conn, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn, cookie, nullptr);
    if (!reply) return 0;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

void Platform::pushModifiers(std::uint16_t state) {
    const auto push = [&](Modifier m, std::uint16_t mask) {
        // All four states are pushed from the event's mask on every key and button event;
        // takeFrameInput lets repeats of an unchanged value stay in the run.
        input.push_back(InputEvent::modifier(m, (state & mask) != 0));
    };
    push(Modifier::Shift, XCB_MOD_MASK_SHIFT);
    push(Modifier::Ctrl, XCB_MOD_MASK_CONTROL);
    // Alt is read from Mod1 and Super from Mod4.
    push(Modifier::Alt, XCB_MOD_MASK_1);
    push(Modifier::Super, XCB_MOD_MASK_4);
}

void Platform::pushMouse(float x, float y) {
    input.push_back(InputEvent::mouse(x, y));
}

void Platform::onKey(const xcb_key_press_event_t& e, bool press) {
    pushModifiers(e.state);
    // Without a keymap, only the modifiers are queued.
    if (!xkbState) return;
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(xkbState, e.detail);
    if (const Key key = keyForKeysym(keysym); key != Key::None)
        input.push_back(InputEvent::key(key, press));
    // Text is made only on a press without Ctrl, so shortcuts such as Ctrl+C reach the library as
    // keys alone. A first byte below 32 or equal to 127 is a control character and is dropped.
    if (press && !(e.state & XCB_MOD_MASK_CONTROL)) {
        char text[16] = {};
        xkb_state_key_get_utf8(xkbState, e.detail, text, sizeof text);
        const auto first = static_cast<unsigned char>(text[0]);
        if (first >= 32 && first != 127) input.push_back(InputEvent::characters(text));
    }
    // The state takes the event in only after it was translated.
    xkb_state_update_key(xkbState, e.detail, press ? XKB_KEY_DOWN : XKB_KEY_UP);
}

void Platform::onButton(const xcb_button_press_event_t& e, bool press) {
    pushModifiers(e.state);
    pushMouse(e.event_x, e.event_y);
    // X numbers left, middle and right as 1, 2 and 3, while the library wants 0 for left, 1 for
    // right and 2 for middle.
    switch (e.detail) {
        case 1:
            input.push_back(InputEvent::button(0, press));
            return;
        case 2:
            input.push_back(InputEvent::button(2, press));
            return;
        case 3:
            input.push_back(InputEvent::button(1, press));
            return;
        default:
            break;
    }
    // Buttons 4 to 7 are wheel notches, and only the press counts, so each notch is one step. For
    // example, detail 5 picks steps[1], which is y = -1.
    if (!press || e.detail < 4 || e.detail > 7) return;
    const float steps[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
    const float* step = steps[e.detail - 4];
    input.push_back(InputEvent::wheel(step[0], step[1]));
}

void Platform::handleEvent(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
            onKey(*reinterpret_cast<const xcb_key_press_event_t*>(event),
                  (event->response_type & 0x7f) == XCB_KEY_PRESS);
            needsRedraw = true;
            break;
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
            onButton(*reinterpret_cast<const xcb_button_press_event_t*>(event),
                     (event->response_type & 0x7f) == XCB_BUTTON_PRESS);
            needsRedraw = true;
            break;
        case XCB_MOTION_NOTIFY: {
            const auto& e = *reinterpret_cast<const xcb_motion_notify_event_t*>(event);
            pushMouse(e.event_x, e.event_y);
            needsRedraw = true;
            break;
        }
        case XCB_LEAVE_NOTIFY:
            // The library takes this position as "no mouse".
            pushMouse(-FLT_MAX, -FLT_MAX);
            needsRedraw = true;
            break;
        case XCB_FOCUS_IN:
        case XCB_FOCUS_OUT:
            focused = (event->response_type & 0x7f) == XCB_FOCUS_IN;
            input.push_back(InputEvent::focus(focused));
            needsRedraw = true;
            break;
        case XCB_EXPOSE:
            needsRedraw = true;
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto& e = *reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            // Only a change of size asks for a redraw; a move alone does not.
            if (e.width != width || e.height != height) {
                width = e.width;
                height = e.height;
                needsRedraw = true;
            }
            break;
        }
        case XCB_SELECTION_CLEAR:
            // Another client took the selection, so the copied text is no longer offered.
            clipboardOut.clear();
            break;
        case XCB_SELECTION_REQUEST:
            answerSelectionRequest(*this,
                                   *reinterpret_cast<const xcb_selection_request_event_t*>(event));
            break;
        case XCB_CLIENT_MESSAGE: {
            const auto& e = *reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (e.type == atomWmProtocols && e.data.data32[0] == atomWmDeleteWindow)
                running = false;
            break;
        }
        default:
            break;
    }
}

}  // namespace kestrelune::ui
