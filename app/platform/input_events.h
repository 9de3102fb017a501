// Input as the window hands it to the UI library: one record per change, in
// the order the X server reported them.
#pragma once

#include <cstdint>
#include <string>

namespace kestrelune::ui {

// Keys under the newer library's names. The values index the key-state
// array of the library version in use.
enum class Key : std::int16_t {
    None = -1,
    Tab = 0,
    LeftArrow,
    RightArrow,
    UpArrow,
    DownArrow,
    PageUp,
    PageDown,
    Home,
    End,
    Insert,
    Delete,
    Backspace,
    Space,
    Enter,
    KeypadEnter,
    Escape,
    LeftCtrl,
    RightCtrl,
    LeftShift,
    RightShift,
    LeftAlt,
    RightAlt,
    LeftSuper,
    RightSuper,
    // Letters, digits and function keys follow each other in order.
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Digit0,
    Digit1,
    Digit2,
    Digit3,
    Digit4,
    Digit5,
    Digit6,
    Digit7,
    Digit8,
    Digit9,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Count,
};

enum class Modifier : std::int8_t { Shift, Ctrl, Alt, Super };

struct InputEvent {
    enum class Kind : std::int8_t {
        Modifier,     // code = Modifier, down
        Key,          // code = Key, down
        MouseButton,  // code = 0 left, 1 right, 2 middle; down
        MousePos,     // x, y
        Wheel,        // x horizontal, y vertical steps
        Text,         // text (UTF-8)
        Focus,        // down = focused
    };
    Kind kind = Kind::MousePos;
    int code = 0;
    bool down = false;
    float x = 0.0f;
    float y = 0.0f;
    std::string text;

    bool operator==(const InputEvent&) const = default;

    static InputEvent key(Key k, bool down) { return change(Kind::Key, static_cast<int>(k), down); }
    static InputEvent modifier(Modifier m, bool down) {
        return change(Kind::Modifier, static_cast<int>(m), down);
    }
    static InputEvent button(int b, bool down) { return change(Kind::MouseButton, b, down); }
    static InputEvent focus(bool focused) { return change(Kind::Focus, 0, focused); }
    static InputEvent mouse(float x, float y) { return motion(Kind::MousePos, x, y); }
    static InputEvent wheel(float x, float y) { return motion(Kind::Wheel, x, y); }
    static InputEvent characters(std::string utf8) {
        InputEvent e;
        e.kind = Kind::Text;
        e.text = std::move(utf8);
        return e;
    }

private:
    static InputEvent change(Kind kind, int code, bool down) {
        InputEvent e;
        e.kind = kind;
        e.code = code;
        e.down = down;
        return e;
    }
    static InputEvent motion(Kind kind, float x, float y) {
        InputEvent e;
        e.kind = kind;
        e.x = x;
        e.y = y;
        return e;
    }
};

// The ImGui key of an X keysym; Key::None for keysyms the window ignores.
Key keyForKeysym(std::uint32_t keysym);

}  // namespace kestrelune::ui
