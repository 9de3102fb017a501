// The window's X side on the test's Xvfb: the window's properties, X events
// (built here, translated with the server's real keymap) turned into the
// library's input, and the clipboard against another X client.
#include <gtest/gtest.h>
#include <imgui.h>
#include <xkbcommon/xkbcommon.h>

#include <cfloat>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/platform/clipboard.h"
#include "app/platform/platform.h"
#include "app/platform/window_setup.h"
#include "tests/app/input_event_print.h"
#include "tests/app/x_test_client.h"
#include "tests/support/test_servers.h"

namespace kestrelune::ui {
namespace {

using test::XTestClient;
using Clock = std::chrono::steady_clock;

// Each test gets a Platform with its window open on the shared server and an ImGui context whose
// UserData points at it; TearDown destroys the context before the Platform, the reverse of SetUp,
// so the context never holds a pointer to a freed Platform.
class WindowPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        test::XServer::shared();
        platform = std::make_unique<Platform>();
        openWindow(*platform);
        context = ImGui::CreateContext();
        ImGui::GetIO().UserData = platform.get();
    }
    void TearDown() override {
        ImGui::DestroyContext(context);
        platform.reset();
    }

    // Finds a keycode on the server's keymap that yields the keysym at any of the first four shift
    // levels of the first layout, so tests name keys by keysym whatever the server's layout; a
    // miss fails the test and gives keycode 0.
    std::uint8_t keycode(xkb_keysym_t wanted) {
        struct Search {
            xkb_keysym_t keysym;
            xkb_keycode_t found = 0;
        } search{wanted};
        // The lambda captures nothing, so it converts to the C function pointer xkb expects, and
        // the search state travels through the data pointer.
        xkb_keymap_key_for_each(
            platform->xkbKeymap,
            [](xkb_keymap* map, xkb_keycode_t key, void* data) {
                auto* s = static_cast<Search*>(data);
                for (xkb_level_index_t level = 0; level < 4; ++level) {
                    const xkb_keysym_t* syms = nullptr;
                    const int n = xkb_keymap_key_get_syms_by_level(map, key, 0, level, &syms);
                    for (int i = 0; i < n && !s->found; ++i)
                        if (syms[i] == s->keysym) s->found = key;
                }
            },
            &search);
        EXPECT_NE(search.found, 0u) << "no key for keysym " << std::hex << wanted;
        return static_cast<std::uint8_t>(search.found);
    }

    void key(xkb_keysym_t keysym, bool press, std::uint16_t state = 0) {
        xcb_key_press_event_t e{};
        e.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
        // Only the type, keycode and modifier state are set; every other field stays zero, so
        // handleEvent gets no window, time or position.
        e.detail = keycode(keysym);
        e.state = state;
        platform->handleEvent(reinterpret_cast<xcb_generic_event_t*>(&e));
    }
    void tap(xkb_keysym_t keysym, std::uint16_t state = 0) {
        key(keysym, true, state);
        key(keysym, false, state);
    }
    void button(int detail, bool press, std::int16_t x = 7, std::int16_t y = 9) {
        xcb_button_press_event_t e{};
        e.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
        e.detail = static_cast<xcb_button_t>(detail);
        e.event_x = x;
        e.event_y = y;
        platform->handleEvent(reinterpret_cast<xcb_generic_event_t*>(&e));
    }

    // The key, button, wheel and text events queued so far (modifiers and
    // positions left out), then the queue emptied.
    std::vector<InputEvent> taken(bool withModifiers = false) {
        std::vector<InputEvent> out;
        for (const InputEvent& e : platform->input) {
            // Pointer moves are dropped because every button event queues one, and modifiers are
            // dropped unless asked for because every key event queues four.
            if (e.kind == InputEvent::Kind::MousePos) continue;
            if (e.kind == InputEvent::Kind::Modifier && !withModifiers) continue;
            out.push_back(e);
        }
        // Clearing makes each check see only the events queued since the previous one.
        platform->input.clear();
        return out;
    }

    std::unique_ptr<Platform> platform;
    ImGuiContext* context = nullptr;
};

using E = InputEvent;

TEST_F(WindowPlatform, KeysThroughTheServersKeymap) {
    const std::uint16_t shift = XCB_MOD_MASK_SHIFT;
    const std::uint16_t ctrl = XCB_MOD_MASK_CONTROL;

    // Shift is taken in by the keyboard state from its own press on.
    key(XKB_KEY_Shift_L, true);
    // The Shift press carried state 0, yet the tap gives a capital, and the text event sits
    // between the press and the release of A.
    tap(XKB_KEY_a, shift);
    key(XKB_KEY_Shift_L, false, shift);
    EXPECT_EQ(taken(), (std::vector<E>{E::key(Key::LeftShift, true), E::key(Key::A, true),
                                       E::characters("A"), E::key(Key::A, false),
                                       E::key(Key::LeftShift, false)}));

    key(XKB_KEY_Control_L, true);
    tap(XKB_KEY_v, ctrl);
    key(XKB_KEY_Control_L, false, ctrl);
    // Every key event first queues Shift, Ctrl, Alt and Super from the event's state field, which
    // X fills with the modifiers held before the event; so the Control press itself still reports
    // Ctrl up, and only V and the final release report it down.
    EXPECT_EQ(taken(true), (std::vector<E>{
                               E::modifier(Modifier::Shift, false),
                               E::modifier(Modifier::Ctrl, false),
                               E::modifier(Modifier::Alt, false),
                               E::modifier(Modifier::Super, false),
                               E::key(Key::LeftCtrl, true),
                               E::modifier(Modifier::Shift, false),
                               E::modifier(Modifier::Ctrl, true),
                               E::modifier(Modifier::Alt, false),
                               E::modifier(Modifier::Super, false),
                               E::key(Key::V, true),
                               E::modifier(Modifier::Shift, false),
                               E::modifier(Modifier::Ctrl, true),
                               E::modifier(Modifier::Alt, false),
                               E::modifier(Modifier::Super, false),
                               E::key(Key::V, false),
                               E::modifier(Modifier::Shift, false),
                               E::modifier(Modifier::Ctrl, true),
                               E::modifier(Modifier::Alt, false),
                               E::modifier(Modifier::Super, false),
                               E::key(Key::LeftCtrl, false),
                           }))
        << "Ctrl+V is a key without text";

    // Keypad Enter gives only the key, with no text event.
    tap(XKB_KEY_KP_Enter);
    EXPECT_EQ(taken(),
              (std::vector<E>{E::key(Key::KeypadEnter, true), E::key(Key::KeypadEnter, false)}));

    // Keypad digits with Num Lock on: text only.
    tap(XKB_KEY_Num_Lock);
    // Drops whatever the Num Lock tap queued, so only the digits are checked.
    taken();
    // The events carry state 0, so Num Lock and, later, Caps Lock act through the keyboard state
    // the platform keeps from their presses, not through the event's state.
    tap(XKB_KEY_KP_7);
    tap(XKB_KEY_KP_1);
    EXPECT_EQ(taken(), (std::vector<E>{E::characters("7"), E::characters("1")}));
    // This tap turns Num Lock off again; the empty list after Caps Lock covers this tap too, so
    // neither lock key queues anything.
    tap(XKB_KEY_Num_Lock);

    // Caps Lock itself gives nothing; the letters after it are capitals.
    tap(XKB_KEY_Caps_Lock);
    EXPECT_EQ(taken(), std::vector<E>{});
    tap(XKB_KEY_q);
    EXPECT_EQ(taken(),
              (std::vector<E>{E::key(Key::Q, true), E::characters("Q"), E::key(Key::Q, false)}));
    // The second Caps Lock tap turns it off, and the same key gives lower case again.
    tap(XKB_KEY_Caps_Lock);
    tap(XKB_KEY_q);
    EXPECT_EQ(taken(),
              (std::vector<E>{E::key(Key::Q, true), E::characters("q"), E::key(Key::Q, false)}));
    EXPECT_TRUE(platform->needsRedraw);
}

// X buttons 1, 3 and 2 become library buttons 0, 1 and 2; presses of 4 and 5 are one wheel step up
// and down, and 6 and 7 one step sideways; their releases give nothing, and buttons 8 and 9 give
// no button event.
TEST_F(WindowPlatform, ButtonsWheelAndExtraButtons) {
    const struct {
        int detail;
        bool press;
        std::vector<E> expected;
    } cases[] = {
        {1, true, {E::button(0, true)}},
        {1, false, {E::button(0, false)}},
        {2, true, {E::button(2, true)}},
        {3, true, {E::button(1, true)}},
        {4, true, {E::wheel(0, 1)}},
        {4, false, {}},
        {5, true, {E::wheel(0, -1)}},
        {6, true, {E::wheel(1, 0)}},
        {7, true, {E::wheel(-1, 0)}},
        {7, false, {}},
        {8, true, {}},
        {9, false, {}},
    };
    for (const auto& c : cases) {
        // Cleared before each case, so even the ignored buttons 8 and 9 are shown to ask for a
        // redraw.
        platform->needsRedraw = false;
        button(c.detail, c.press, 31, 47);
        // Each button event queues four modifiers and then the pointer position, so the position
        // comes fifth, taken from event_x and event_y.
        ASSERT_GE(platform->input.size(), 5u);
        EXPECT_EQ(platform->input[4], E::mouse(31, 47)) << c.detail;
        EXPECT_EQ(taken(), c.expected) << "button " << c.detail << " press " << c.press;
        EXPECT_TRUE(platform->needsRedraw);
    }
}

TEST_F(WindowPlatform, WindowEvents) {
    // Same size, moved: nothing to draw.
    platform->needsRedraw = false;
    xcb_configure_notify_event_t configure{};
    configure.response_type = XCB_CONFIGURE_NOTIFY;
    configure.x = 40;
    configure.width = static_cast<std::uint16_t>(platform->width);
    configure.height = static_cast<std::uint16_t>(platform->height);
    platform->handleEvent(reinterpret_cast<xcb_generic_event_t*>(&configure));
    // Moving without resizing changes nothing drawn, so no redraw is asked for.
    EXPECT_FALSE(platform->needsRedraw);
    configure.width = 1000;
    configure.response_type |= 0x80;  // as sent by another client
    platform->handleEvent(reinterpret_cast<xcb_generic_event_t*>(&configure));
    // With the sent-event bit set, the event is still read as a configure notify: the new width is
    // taken and a redraw is asked for.
    EXPECT_TRUE(platform->needsRedraw);
    EXPECT_EQ(platform->width, 1000);

    xcb_focus_in_event_t focus{};
    focus.response_type = XCB_FOCUS_IN;
    platform->handleEvent(reinterpret_cast<xcb_generic_event_t*>(&focus));
    EXPECT_TRUE(platform->focused);
    focus.response_type = XCB_FOCUS_OUT;
    platform->handleEvent(reinterpret_cast<xcb_generic_event_t*>(&focus));
    EXPECT_FALSE(platform->focused);

    xcb_leave_notify_event_t leave{};
    leave.response_type = XCB_LEAVE_NOTIFY;
    platform->handleEvent(reinterpret_cast<xcb_generic_event_t*>(&leave));
    // Leaving the window reports the pointer at -FLT_MAX, the position ImGui reads as no mouse.
    EXPECT_EQ(platform->input.back(), E::mouse(-FLT_MAX, -FLT_MAX));

    // The window manager's ping and other messages leave the window open.
    XTestClient other;
    // Atoms are shared across the server, so atoms interned by another client match the ones the
    // platform holds.
    const auto message = [&](const char* type, const char* datum) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.type = other.atom(type);
        e.data.data32[0] = other.atom(datum);
        platform->handleEvent(reinterpret_cast<xcb_generic_event_t*>(&e));
    };
    message("WM_PROTOCOLS", "_NET_WM_PING");
    message("_NET_WM_STATE", "WM_DELETE_WINDOW");
    EXPECT_TRUE(platform->running);
    // Closing needs both the WM_PROTOCOLS type and WM_DELETE_WINDOW as the first datum; either one
    // alone is not enough.
    message("WM_PROTOCOLS", "WM_DELETE_WINDOW");
    EXPECT_FALSE(platform->running);
}

TEST_F(WindowPlatform, TheWindowCarriesItsNameClassSizeIconAndPid) {
    XTestClient other;
    const xcb_window_t w = platform->window;
    EXPECT_EQ(other.property(w, other.atom("_NET_WM_NAME")).bytes, "Kestrelune");
    EXPECT_EQ(other.property(w, other.atom("_NET_WM_NAME")).type, other.atom("UTF8_STRING"));
    EXPECT_EQ(other.property(w, XCB_ATOM_WM_NAME).bytes, "Kestrelune");
    EXPECT_EQ(other.property(w, XCB_ATOM_WM_CLASS).bytes,
              std::string("kestrelune\0Kestrelune\0", 22));
    // Per ICCCM, WM_NORMAL_HINTS holds 18 32-bit values: the flags, then the position, the size
    // and the minimum size; so index 0 equal to 16 is the minimum-size flag alone, and indices 5
    // and 6 are a minimum of 960 by 640.
    const std::vector<std::uint32_t> hints = other.property(w, XCB_ATOM_WM_NORMAL_HINTS).values();
    ASSERT_EQ(hints.size(), 18u);
    EXPECT_EQ(hints[0], 16u);
    EXPECT_EQ(hints[5], 960u);
    EXPECT_EQ(hints[6], 640u);
    EXPECT_EQ(other.property(w, other.atom("WM_PROTOCOLS")).values(),
              std::vector<std::uint32_t>{other.atom("WM_DELETE_WINDOW")});
    EXPECT_EQ(other.property(w, other.atom("_NET_WM_PID")).values(),
              std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())});
    // _NET_WM_ICON is a width, a height and then width times height ARGB pixels per image, so with
    // a first width of 32 the index 2 + 19 * 32 + 16 is row 19, column 16 of the first image.
    const std::vector<std::uint32_t> icon = other.property(w, other.atom("_NET_WM_ICON")).values();
    ASSERT_EQ(icon.size(), 21510u);
    EXPECT_EQ(icon[0], 32u);
    EXPECT_EQ(icon[2 + 19 * 32 + 16], 0xFF17C3ADu);
    // The default size at scale 1, larger than the 960 by 640 minimum.
    EXPECT_EQ(platform->width, 1180);
    EXPECT_EQ(platform->height, 800);
}

// An Xft.dpi of 144 over the base of 96 gives the scale 1.5: the window is 1180 × 1.5 = 1770 by
// 800 × 1.5 = 1200, and its minimum is 960 × 1.5 = 1440 by 640 × 1.5 = 960.
TEST(WindowScaleOnTheServer, XftDpiScalesTheWindowAndItsMinimum) {
    test::XServer::shared();
    XTestClient other;
    const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t144\n";
    xcb_change_property(other.connection(), XCB_PROP_MODE_REPLACE, other.root(),
                        XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(resources.size()), resources.data());
    other.flush();
    Platform platform;
    openWindow(platform);
    // The resources are read when the window opens, so they are removed at once to keep later
    // tests at scale 1.
    xcb_delete_property(other.connection(), other.root(), XCB_ATOM_RESOURCE_MANAGER);
    other.flush();
    EXPECT_EQ(platform.scale, 1.5f);
    EXPECT_EQ(platform.width, 1770);
    EXPECT_EQ(platform.height, 1200);
    const std::vector<std::uint32_t> hints =
        other.property(platform.window, XCB_ATOM_WM_NORMAL_HINTS).values();
    ASSERT_EQ(hints.size(), 18u);
    EXPECT_EQ(hints[5], 1440u);
    EXPECT_EQ(hints[6], 960u);
}

// Runs the window's event handling, as the loop would, for `ms`.
void pump(Platform& p, int ms) {
    // Polls without blocking and sleeps 5 ms between rounds, so it returns close to the deadline
    // even when no events come; each event is freed because xcb hands it to the caller.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(p.conn)) {
            p.handleEvent(e);
            std::free(e);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(WindowPlatform, CopiedTextIsReadByAnotherClientInEveryForm) {
    setClipboardText(nullptr, "PROTON_LOG=1 kestrelune-run %command%");
    XTestClient other;
    const xcb_atom_t utf8 = other.atom("UTF8_STRING");
    const xcb_atom_t into = other.atom("PASTE_HERE");
    // The platform answers selection requests only while its events are handled, so a second
    // thread pumps them for 600 ms while this thread blocks in the requests below; every request
    // must finish inside that time.
    std::thread answer([&] { pump(*platform, 600); });
    XTestClient::Property value;
    xcb_atom_t answered = 0;
    ASSERT_TRUE(other.convertClipboard(utf8, into, answered, value));
    EXPECT_EQ(answered, into);
    EXPECT_EQ(value.type, utf8);
    EXPECT_EQ(value.bytes, "PROTON_LOG=1 kestrelune-run %command%");

    ASSERT_TRUE(other.convertClipboard(other.atom("TARGETS"), into, answered, value));
    // TARGETS lists what can be asked for: TARGETS itself, UTF8_STRING and STRING.
    EXPECT_EQ(value.values(),
              (std::vector<std::uint32_t>{other.atom("TARGETS"), utf8, XCB_ATOM_STRING}));
    ASSERT_TRUE(other.convertClipboard(other.atom("image/png"), into, answered, value));
    // An unsupported target is refused by an answer that names no property.
    EXPECT_EQ(answered, static_cast<xcb_atom_t>(XCB_ATOM_NONE));

    // An old client names no property: the answer is on the target.
    ASSERT_TRUE(other.convertClipboard(XCB_ATOM_STRING, XCB_ATOM_NONE, answered, value));
    EXPECT_EQ(answered, static_cast<xcb_atom_t>(XCB_ATOM_STRING));
    EXPECT_EQ(value.bytes, "PROTON_LOG=1 kestrelune-run %command%");
    answer.join();

    // Our own text comes back without asking the server.
    EXPECT_STREQ(getClipboardText(nullptr), "PROTON_LOG=1 kestrelune-run %command%");
    // Another owner takes the clipboard: ours is dropped.
    other.ownClipboard();
    pump(*platform, 100);
    EXPECT_EQ(platform->clipboardOut, "");
}

TEST_F(WindowPlatform, PasteTakesAnotherOwnersTextAndKeepsInputMeanwhile) {
    XTestClient other;
    other.ownClipboard();
    // The owner serves from its own thread, given 1500 ms, while this thread blocks in the paste;
    // the text ends in non-ASCII UTF-8 bytes that must come back unchanged.
    std::thread owner([&] { other.serveClipboard("Cyberpunk 2077 \xc3\xa9", 1500); });
    // Input that arrives while the paste waits is handled, not lost.
    XTestClient sender;
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = platform->window;
    close.type = platform->atomWmProtocols;
    close.data.data32[0] = platform->atomWmDeleteWindow;
    // Sent by another client to the platform's window with no event mask, so the event goes to the
    // window's creator, like a window manager's close request.
    xcb_send_event(sender.connection(), 0, platform->window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&close));
    sender.flush();
    // Gives the server time to queue the close on the platform's connection before the paste
    // starts waiting, so the close is already there during the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_STREQ(getClipboardText(nullptr), "Cyberpunk 2077 \xc3\xa9");
    EXPECT_FALSE(platform->running);
    owner.join();
}

TEST_F(WindowPlatform, ASilentOwnerGivesAnEmptyPasteAfterHalfASecond) {
    XTestClient other;
    other.ownClipboard();
    const auto start = Clock::now();
    // Nobody answers, so the paste gives up after the wait measured below and returns empty text.
    EXPECT_STREQ(getClipboardText(nullptr), "");
    const auto waited = Clock::now() - start;
    // At least 450 ms and under 1.5 s, which allows for timer slack around a half-second wait.
    EXPECT_GE(waited, std::chrono::milliseconds(450));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    // Without an owner the paste is empty at once.
    xcb_set_selection_owner(other.connection(), XCB_WINDOW_NONE, other.atom("CLIPBOARD"),
                            XCB_CURRENT_TIME);
    other.flush();
    // Lets the server apply the ownership change before the next paste asks who owns the
    // clipboard.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto again = Clock::now();
    EXPECT_STREQ(getClipboardText(nullptr), "");
    // Under 100 ms shows that no wait for an answer took place.
    EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace kestrelune::ui
