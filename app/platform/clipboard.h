// The CLIPBOARD selection in both directions: copying offers the text to
// other clients, pasting asks the current owner for UTF-8 text.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace kestrelune::ui {

struct Platform;

// What a SelectionRequest is answered with.
struct SelectionAnswer {
    enum class Data : std::int8_t { None, Targets, Text };
    Data data = Data::None;
    xcb_atom_t property = XCB_ATOM_NONE;  // written and named in the notify; None = refused
    xcb_atom_t type = XCB_ATOM_NONE;
};

struct SelectionAtoms {
    xcb_atom_t targets = 0;
    xcb_atom_t utf8String = 0;
};

// A request without a property comes from a client older than the X
// conventions' property field: the answer goes on the target atom instead.
SelectionAnswer planSelectionAnswer(xcb_atom_t target, xcb_atom_t property,
                                    const SelectionAtoms& atoms);

// Writes the answer's data on the requestor and sends it the notify.
void answerSelectionRequest(Platform& platform, const xcb_selection_request_event_t& request);

// The library's clipboard functions; both find the record through the IO's
// user data.
void setClipboardText(void* userData, const char* text);
const char* getClipboardText(void* userData);

// Attempts and the wait per attempt before a silent owner gives an empty paste.
inline constexpr int kPasteAttempts = 20;
inline constexpr int kPasteAttemptMs = 25;

}  // namespace kestrelune::ui
