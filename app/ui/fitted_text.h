// One rule for a text that must keep to one line of a given width: combo
// previews and the footer's texts are shortened by it and show their whole
// text as a tooltip when shortened.
#pragma once

#include <string>
#include <string_view>

namespace kestrelune::ui {

struct FittedText {
    std::string shown;
    bool cut = false;  // `shown` is not the whole text
};

// `text` as it fits one line of `width` pixels in the current font: whole
// when its first line fits, else as many whole characters of its first line
// as fit with "…" after them ("..." in a font without that character).
FittedText fitText(std::string_view text, float width);

}  // namespace kestrelune::ui
