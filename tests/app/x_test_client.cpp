/*
 * Gives tests a second X client with its own unmapped 1x1 window, so they can inspect the app's
 * window from outside. It finds the window by _NET_WM_PID, reads its properties, map state and
 * pixels, sends it client messages, and acts as either end of a CLIPBOARD transfer. Every request
 * needing a reply goes through Reply, which frees libxcb's reply when it leaves scope. The
 * clipboard calls read the connection's event queue themselves until a deadline and free every
 * event they are not waiting for, so other events arriving meanwhile are lost.
 */
#include "tests/app/x_test_client.h"

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kestrelune::test {

namespace {

using Clock = std::chrono::steady_clock;

// Holds one reply that libxcb allocated with malloc, and frees it at scope exit. A null pointer,
// as returned on error, is allowed.
template <typename T>
struct Reply {
    T* p;
    ~Reply() { std::free(p); }
};

}  // namespace

XTestClient::XTestClient() {
    // A null display name means $DISPLAY is used. libxcb returns a connection object even on
    // failure, which is why it is disconnected before throwing.
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to the X server");
    }
    // The first screen in the setup supplies the root and visual.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    root_ = screen->root;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The window is never mapped. It exists to be the requestor in convertClipboard and the owner
    // in ownClipboard, and it selects PropertyChange events.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    // Sends the creation now instead of leaving it in libxcb's output buffer.
    xcb_flush(connection_);
}

XTestClient::~XTestClient() {
    xcb_disconnect(connection_);
}

xcb_atom_t XTestClient::atom(const std::string& name) {
    // only_if_exists is 0, so a missing atom is created. A failed reply gives 0, which is None.
    Reply<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr)};
    return r.p ? r.p->atom : 0;
}

std::vector<std::uint32_t> XTestClient::Property::values() const {
    // The bytes are grouped into host-order 32-bit words, and any trailing bytes beyond a multiple
    // of four are dropped. An 8- or 16-bit property comes back as raw bytes grouped by four.
    std::vector<std::uint32_t> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

XTestClient::Property XTestClient::property(xcb_window_t window, xcb_atom_t name) {
    Property result;
    // Reads without deleting, with any type, and up to 1 << 24 32-bit units. A failed reply leaves
    // type and format at 0 and bytes empty.
    Reply<xcb_get_property_reply_t> r{xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
        nullptr)};
    if (!r.p) return result;
    result.type = r.p->type;
    result.format = r.p->format;
    result.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.p)),
                        static_cast<std::size_t>(xcb_get_property_value_length(r.p)));
    return result;
}

// Only direct children of the root are checked. The scan runs at least once even when ms is 0,
// sleeping 20 ms between scans. A window matches when its _NET_WM_PID holds exactly one 32-bit
// value equal to pid.
xcb_window_t XTestClient::findWindowOfPid(int pid, int ms) {
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    do {
        Reply<xcb_query_tree_reply_t> tree{
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr)};
        if (tree.p) {
            const xcb_window_t* children = xcb_query_tree_children(tree.p);
            for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
                const std::vector<std::uint32_t> v = property(children[i], pidAtom).values();
                if (v.size() == 1 && static_cast<int>(v[0]) == pid) return children[i];
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return 0;
}

bool XTestClient::isViewable(xcb_window_t window) {
    Reply<xcb_get_window_attributes_reply_t> r{xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr)};
    // Viewable means the window and all its ancestors are mapped. A failed request also gives
    // false.
    return r.p && r.p->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<std::uint8_t> XTestClient::capture(xcb_window_t window, int& width, int& height) {
    Reply<xcb_get_geometry_reply_t> g{
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr)};
    if (!g.p) throw std::runtime_error("no such window");
    // width and height are set before the image is fetched, so a caller sees them even if that
    // fetch throws.
    width = g.p->width;
    height = g.p->height;
    Reply<xcb_get_image_reply_t> image{
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          g.p->width, g.p->height, ~0u),
                            nullptr)};
    if (!image.p) throw std::runtime_error("cannot read the window's pixels");
    // A 24-bit visual keeps each pixel as 32 bits: B, G, R, unused.
    const std::uint8_t* data = xcb_get_image_data(image.p);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
        rgba[i * 4 + 0] = data[i * 4 + 2];
        rgba[i * 4 + 1] = data[i * 4 + 1];
        rgba[i * 4 + 2] = data[i * 4 + 0];
        // Alpha is forced to 255 because the fourth byte of each source pixel carries nothing.
        rgba[i * 4 + 3] = 255;
    }
    return rgba;
}

void XTestClient::sendClientMessage(xcb_window_t window, xcb_atom_t type, xcb_atom_t datum) {
    // The first data word carries the datum and the second the timestamp, as in WM_PROTOCOLS
    // messages.
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = type;
    e.data.data32[0] = datum;
    e.data.data32[1] = XCB_CURRENT_TIME;
    // An empty event mask with propagate off delivers the event to the client that created the
    // target window.
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(connection_);
}

void XTestClient::askToClose(xcb_window_t window) {
    sendClientMessage(window, atom("WM_PROTOCOLS"), atom("WM_DELETE_WINDOW"));
}

// Requests go into a property on this client's own window. answered and value are written only
// when a SelectionNotify arrives, and are left unchanged on timeout.
bool XTestClient::convertClipboard(xcb_atom_t target, xcb_atom_t property, xcb_atom_t& answered,
                                   Property& value, int ms) {
    xcb_convert_selection(connection_, window_, atom("CLIPBOARD"), target, property,
                          XCB_CURRENT_TIME);
    xcb_flush(connection_);
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The mask 0x7f clears the flag that marks events delivered by SendEvent, which is how
            // a selection owner sends SelectionNotify.
            const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
            if (notify) {
                answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
                std::free(event);
                // A None property means the owner refused, so value is read only for a named
                // property.
                if (answered != XCB_ATOM_NONE) value = this->property(window_, answered);
                return true;
            }
            std::free(event);
        }
        // Sleeps up to 20 ms or until the socket is readable. The deadline, not poll's result,
        // ends the wait.
        pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&fd, 1, 20);
    }
    return false;
}

void XTestClient::ownClipboard() {
    xcb_set_selection_owner(connection_, window_, atom("CLIPBOARD"), XCB_CURRENT_TIME);
    // Querying the owner back forces a round trip, so the set request has been processed before
    // the check.
    Reply<xcb_get_selection_owner_reply_t> r{xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, atom("CLIPBOARD")), nullptr)};
    if (!r.p || r.p->owner != window_) throw std::runtime_error("cannot own the clipboard");
}

// Keeps running until the deadline even after serving. Every SelectionRequest, whatever its
// target, gets text as an 8-bit property typed with the requested target, followed by a
// SelectionNotify naming that property.
void XTestClient::serveClipboard(const std::string& text, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request->requestor,
                                    request->property, request->target, 8,
                                    static_cast<std::uint32_t>(text.size()), text.data());
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = request->property;
                xcb_send_event(connection_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&notify));
                xcb_flush(connection_);
            }
            std::free(event);
        }
        pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&fd, 1, 10);
    }
}

}  // namespace kestrelune::test
