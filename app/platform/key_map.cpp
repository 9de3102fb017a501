/*
 * Translates an X keysym into the window's Key. Range checks handle letters, digits and function
 * keys, and a table handles the rest; anything else gives Key::None, which onKey does not queue.
 */
#include "app/platform/input_events.h"

namespace kestrelune::ui {

Key keyForKeysym(std::uint32_t keysym) {
    const auto offset = [](Key first, std::uint32_t steps) {
        return static_cast<Key>(static_cast<int>(first) + static_cast<int>(steps));
    };
    // Lower- and upper-case letters give the same key: 0x63 and 0x43 both give Key::A + 2, which
    // is Key::C. Shift therefore does not change which key is reported.
    if (keysym >= 0x61 && keysym <= 0x7a) return offset(Key::A, keysym - 0x61);
    if (keysym >= 0x41 && keysym <= 0x5a) return offset(Key::A, keysym - 0x41);
    if (keysym >= 0x30 && keysym <= 0x39) return offset(Key::Digit0, keysym - 0x30);
    // The twelve keysyms from 0xffbe to 0xffc9 cover F1 to F12 in order.
    if (keysym >= 0xffbe && keysym <= 0xffc9) return offset(Key::F1, keysym - 0xffbe);
    switch (keysym) {
        case 0xff09:
        // Both of these keysyms report Tab.
        case 0xfe20:
            return Key::Tab;
        case 0xff51:
            return Key::LeftArrow;
        case 0xff52:
            return Key::UpArrow;
        case 0xff53:
            return Key::RightArrow;
        case 0xff54:
            return Key::DownArrow;
        case 0xff55:
            return Key::PageUp;
        case 0xff56:
            return Key::PageDown;
        case 0xff50:
            return Key::Home;
        case 0xff57:
            return Key::End;
        case 0xff63:
            return Key::Insert;
        case 0xffff:
            return Key::Delete;
        case 0xff08:
            return Key::Backspace;
        case 0x20:
            return Key::Space;
        case 0xff0d:
            return Key::Enter;
        case 0xff8d:
            return Key::KeypadEnter;
        case 0xff1b:
            return Key::Escape;
        case 0xffe3:
            return Key::LeftCtrl;
        case 0xffe4:
            return Key::RightCtrl;
        case 0xffe1:
            return Key::LeftShift;
        case 0xffe2:
            return Key::RightShift;
        case 0xffe9:
            return Key::LeftAlt;
        case 0xffea:
            return Key::RightAlt;
        case 0xffeb:
            return Key::LeftSuper;
        case 0xffec:
            return Key::RightSuper;
        default:
            return Key::None;
    }
}

}  // namespace kestrelune::ui
