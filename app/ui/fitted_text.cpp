#include "app/ui/fitted_text.h"

#include <imgui.h>

#include <vector>

namespace kestrelune::ui {

namespace {

float textWidth(const std::string& text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

const char* ellipsis() {
    // The built-in font has no "…"; three dots say the same there.
    return ImGui::GetFont()->FindGlyphNoFallback(0x2026) ? "\u2026" : "...";
}

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

FittedText fitText(std::string_view text, float width) {
    const std::size_t lineEnd = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, lineEnd);
    if (lineEnd == std::string_view::npos && textWidth(std::string(line)) <= width)
        return {std::string(text), false};

    // Cuts fall between characters, never inside one.
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i <= line.size(); ++i)
        if (i == line.size() || !continuationByte(line[i])) cuts.push_back(i);
    const std::string mark = ellipsis();
    const auto shortened = [&](std::size_t cut) {
        std::string_view kept = line.substr(0, cut);
        while (!kept.empty() && kept.back() == ' ')
            kept.remove_suffix(1);
        return std::string(kept) + mark;
    };
    // The widths grow with the kept length: the longest cut that fits.
    std::size_t low = 0, high = cuts.size() - 1;
    while (low < high) {
        const std::size_t middle = (low + high + 1) / 2;
        if (textWidth(shortened(cuts[middle])) <= width)
            low = middle;
        else
            high = middle - 1;
    }
    return {shortened(cuts[low]), true};
}

}  // namespace kestrelune::ui
