/*
 * Splits queued input into per-frame runs and writes each run into the library's sampled state.
 * takeFrameInput feeds the queue's front to take, which keeps the latest state of each key,
 * button, modifier and the mouse in a Taken record and refuses the first event that would change
 * one of them a second time. The first event is always accepted because every slot starts empty,
 * so each call removes at least one event while any remain. applyFrameInput then writes the run
 * into ImGuiIO.
 */
#include "app/platform/input_queue.h"

#include <imgui.h>

#include <array>
#include <optional>

namespace kestrelune::ui {

namespace {

// Each slot stays empty until the run touches it; mouse holds the last position taken.
struct Taken {
    std::array<std::optional<bool>, static_cast<int>(Key::Count)> keys;
    std::array<std::optional<bool>, 5> buttons;
    std::array<std::optional<bool>, 4> modifiers;
    std::optional<std::pair<float, float>> mouse;
    bool transition = false;  // a key or button changed in this run
};

// Whether `e` may join the run; records it when it does.
bool take(Taken& t, const InputEvent& e) {
    switch (e.kind) {
        case InputEvent::Kind::Key:
        case InputEvent::Kind::MouseButton: {
            const bool key = e.kind == InputEvent::Kind::Key;
            const std::size_t limit = key ? t.keys.size() : t.buttons.size();
            // Codes outside the arrays join the run without being recorded, and applyFrameInput
            // skips them as well.
            if (e.code < 0 || static_cast<std::size_t>(e.code) >= limit) return true;
            std::optional<bool>& slot = key ? t.keys[e.code] : t.buttons[e.code];
            // For example, with press A then release A, the release finds the slot true and ends
            // the run, so one frame sees A down and the next sees it up.
            if (slot && *slot != e.down) return false;
            slot = e.down;
            t.transition = true;
            return true;
        }
        case InputEvent::Kind::Modifier: {
            std::optional<bool>& slot = t.modifiers[e.code & 3];
            // Modifier and mouse changes end a run only after a key or button changed in it, so
            // moves and modifier updates that come first merge into the frame of the transition
            // that follows.
            if (slot && *slot != e.down && t.transition) return false;
            slot = e.down;
            return true;
        }
        case InputEvent::Kind::MousePos: {
            const std::pair<float, float> at{e.x, e.y};
            if (t.mouse && *t.mouse != at && t.transition) return false;
            t.mouse = at;
            return true;
        }
        default:
            return true;
    }
}

}  // namespace

std::vector<InputEvent> takeFrameInput(std::deque<InputEvent>& queue) {
    std::vector<InputEvent> run;
    Taken taken;
    while (!queue.empty() && take(taken, queue.front())) {
        run.push_back(std::move(queue.front()));
        queue.pop_front();
    }
    return run;
}

void setupKeyMap(ImGuiIO& io) {
    // Only these named keys get an entry; each entry is an index into KeysDown, which
    // applyFrameInput fills by Key value.
    const auto map = [&](ImGuiKey named, Key key) { io.KeyMap[named] = static_cast<int>(key); };
    map(ImGuiKey_Tab, Key::Tab);
    map(ImGuiKey_LeftArrow, Key::LeftArrow);
    map(ImGuiKey_RightArrow, Key::RightArrow);
    map(ImGuiKey_UpArrow, Key::UpArrow);
    map(ImGuiKey_DownArrow, Key::DownArrow);
    map(ImGuiKey_PageUp, Key::PageUp);
    map(ImGuiKey_PageDown, Key::PageDown);
    map(ImGuiKey_Home, Key::Home);
    map(ImGuiKey_End, Key::End);
    map(ImGuiKey_Insert, Key::Insert);
    map(ImGuiKey_Delete, Key::Delete);
    map(ImGuiKey_Backspace, Key::Backspace);
    map(ImGuiKey_Space, Key::Space);
    map(ImGuiKey_Enter, Key::Enter);
    map(ImGuiKey_KeyPadEnter, Key::KeypadEnter);
    map(ImGuiKey_Escape, Key::Escape);
    const auto letter = [](char c) {
        // Letters are consecutive in Key, so 'C' maps to Key::A + 2.
        return static_cast<Key>(static_cast<int>(Key::A) + (c - 'A'));
    };
    map(ImGuiKey_A, letter('A'));
    map(ImGuiKey_C, letter('C'));
    map(ImGuiKey_V, letter('V'));
    map(ImGuiKey_X, letter('X'));
    map(ImGuiKey_Y, letter('Y'));
    map(ImGuiKey_Z, letter('Z'));
}

void applyFrameInput(const std::vector<InputEvent>& events, ImGuiIO& io) {
    for (const InputEvent& e : events) {
        switch (e.kind) {
            case InputEvent::Kind::Modifier:
                switch (static_cast<Modifier>(e.code)) {
                    case Modifier::Shift:
                        io.KeyShift = e.down;
                        break;
                    case Modifier::Ctrl:
                        io.KeyCtrl = e.down;
                        break;
                    case Modifier::Alt:
                        io.KeyAlt = e.down;
                        break;
                    case Modifier::Super:
                        io.KeySuper = e.down;
                        break;
                }
                break;
            case InputEvent::Kind::Key:
                if (e.code >= 0 && e.code < static_cast<int>(Key::Count))
                    io.KeysDown[e.code] = e.down;
                break;
            case InputEvent::Kind::MouseButton:
                if (e.code >= 0 && e.code < 5) io.MouseDown[e.code] = e.down;
                break;
            case InputEvent::Kind::MousePos:
                io.MousePos = ImVec2(e.x, e.y);
                break;
            case InputEvent::Kind::Wheel:
                // Wheel steps add up over the run while every other kind overwrites, so several
                // notches in one frame all scroll.
                io.MouseWheelH += e.x;
                io.MouseWheel += e.y;
                break;
            case InputEvent::Kind::Text:
                io.AddInputCharactersUTF8(e.text.c_str());
                break;
            case InputEvent::Kind::Focus:
                io.AddFocusEvent(e.down);
                break;
        }
    }
}

}  // namespace kestrelune::ui
