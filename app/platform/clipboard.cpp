/*
 * Carries the CLIPBOARD selection between this window and other X clients. Copying stores the text
 * in the Platform record and claims ownership; requests that clients then send reach handleEvent,
 * which answers them here. Pasting asks the owner to convert to UTF-8 onto this window's own
 * property, then waits a bounded time for the SelectionNotify while handing other events to
 * handleEvent. Both callbacks need the IO's user data to point at the Platform.
 */
#include "app/platform/clipboard.h"

#include <imgui.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "app/platform/platform.h"

namespace kestrelune::ui {

namespace {

Platform& platformOf() {
    return *static_cast<Platform*>(ImGui::GetIO().UserData);
}

// The first SelectionNotify ends the wait; other events are handled as the
// loop would, so input that arrives meanwhile is kept.
bool takeQueuedEvents(Platform& p) {
    // Returns true once a SelectionNotify was taken, with clipboardIn holding the text, or left
    // empty on refusal; returns false when the queue runs dry first.
    while (xcb_generic_event_t* event = xcb_poll_for_event(p.conn)) {
        // The mask drops the bit that X sets on events sent by another client, which is how the
        // owner's notify arrives.
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) {
            p.handleEvent(event);
            std::free(event);
            continue;
        }
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        const bool refused = notify->property == XCB_ATOM_NONE;
        std::free(event);
        if (refused) return true;
        // The property is deleted after reading, and the length counts 32-bit units, so at most 4
        // MiB of text is taken.
        const xcb_get_property_cookie_t cookie = xcb_get_property(
            p.conn, 1, p.window, p.atomClip, XCB_GET_PROPERTY_TYPE_ANY, 0, 1048576);
        if (xcb_get_property_reply_t* reply = xcb_get_property_reply(p.conn, cookie, nullptr)) {
            p.clipboardIn.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                                 static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return true;
    }
    return false;
}

}  // namespace

SelectionAnswer planSelectionAnswer(xcb_atom_t target, xcb_atom_t property,
                                    const SelectionAtoms& atoms) {
    SelectionAnswer answer;
    // A request with no property gets its answer on the target atom: target UTF8_STRING with
    // property None writes on UTF8_STRING.
    const xcb_atom_t destination = property != XCB_ATOM_NONE ? property : target;
    if (target == atoms.targets && atoms.targets != 0) {
        answer.data = SelectionAnswer::Data::Targets;
        answer.type = XCB_ATOM_ATOM;
    } else if (target == XCB_ATOM_STRING || (target == atoms.utf8String && atoms.utf8String != 0)) {
        answer.data = SelectionAnswer::Data::Text;
        answer.type = target;
    } else {
        // Any other target keeps property None, which the notify reports as a refusal.
        return answer;
    }
    answer.property = destination;
    return answer;
}

void answerSelectionRequest(Platform& p, const xcb_selection_request_event_t& request) {
    const SelectionAnswer answer =
        planSelectionAnswer(request.target, request.property, {p.atomTargets, p.atomUtf8String});
    if (answer.data == SelectionAnswer::Data::Targets) {
        const xcb_atom_t targets[3] = {p.atomTargets, p.atomUtf8String, XCB_ATOM_STRING};
        xcb_change_property(p.conn, XCB_PROP_MODE_REPLACE, request.requestor, answer.property,
                            answer.type, 32, 3, targets);
    } else if (answer.data == SelectionAnswer::Data::Text) {
        xcb_change_property(p.conn, XCB_PROP_MODE_REPLACE, request.requestor, answer.property,
                            answer.type, 8, static_cast<std::uint32_t>(p.clipboardOut.size()),
                            p.clipboardOut.data());
    }
    // The notify is sent for refusals too, so a refused requestor is told as well.
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = answer.property;
    xcb_send_event(p.conn, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
    xcb_flush(p.conn);
}

void setClipboardText(void* /*userData*/, const char* text) {
    Platform& p = platformOf();
    p.clipboardOut = text ? text : "";
    // Other clients now ask this window for the text; a later SelectionClear in handleEvent
    // empties clipboardOut.
    xcb_set_selection_owner(p.conn, p.window, p.atomClipboard, XCB_CURRENT_TIME);
    xcb_flush(p.conn);
}

const char* getClipboardText(void* /*userData*/) {
    Platform& p = platformOf();
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        p.conn, xcb_get_selection_owner(p.conn, p.atomClipboard), nullptr);
    // Cleared first so that every failing path returns an empty string; the returned pointer lasts
    // until clipboardIn next changes.
    p.clipboardIn.clear();
    if (!reply) return p.clipboardIn.c_str();
    const xcb_window_t owner = reply->owner;
    std::free(reply);
    // While this window owns the selection, its stored text is returned without a round trip
    // through the server.
    if (owner == p.window) return p.clipboardOut.c_str();
    if (owner == XCB_WINDOW_NONE) return p.clipboardIn.c_str();

    xcb_convert_selection(p.conn, p.window, p.atomClipboard, p.atomUtf8String, p.atomClip,
                          XCB_CURRENT_TIME);
    xcb_flush(p.conn);
    // There are at most 20 waits of 25 ms each, about 500 ms, before an empty paste.
    for (int attempt = 0; attempt < kPasteAttempts; ++attempt) {
        pollfd fd{xcb_get_file_descriptor(p.conn), POLLIN, 0};
        // Events read with an earlier reply may already wait in the queue.
        if (takeQueuedEvents(p)) return p.clipboardIn.c_str();
        if (::poll(&fd, 1, kPasteAttemptMs) <= 0) continue;
        if (takeQueuedEvents(p)) return p.clipboardIn.c_str();
    }
    return p.clipboardIn.c_str();
}

}  // namespace kestrelune::ui
