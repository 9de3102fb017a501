#include "app/ui/fitted_text.h"

#include <imgui.h>

#include "common/text.h"

namespace kestrelune::ui {

namespace {

float textWidth(const std::string& text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

const char* ellipsis() {
    // The built-in font has no "…"; three dots say the same there.
    return ImGui::GetFont()->FindGlyphNoFallback(0x2026) ? "\u2026" : "...";
}

}  // namespace

FittedText fitText(std::string_view text, float width) {
    const std::size_t lineEnd = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, lineEnd);
    if (lineEnd == std::string_view::npos && textWidth(std::string(line)) <= width)
        return {std::string(text), false};

    const std::string mark = ellipsis();
    // Cuts fall between characters, never inside one.
    const auto shortened = [&](std::size_t bytes) {
        std::string_view kept = cutAtUtf8Boundary(line, bytes);
        while (!kept.empty() && kept.back() == ' ')
            kept.remove_suffix(1);
        return std::string(kept) + mark;
    };
    // The widths grow with the kept length: the longest cut that fits.
    std::size_t low = 0, high = line.size();
    while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (textWidth(shortened(middle)) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    return {shortened(low), true};
}

}  // namespace kestrelune::ui
