// The settings app's palette, as the widget library's packed colours (alpha
// in the top byte, then blue, green, red). Colours that one widget or page
// alone uses stay with it.
#pragma once

#include <imgui.h>

namespace kestrelune::ui::colours {

// The accent gradient, cyan to green, and its hovered form.
inline constexpr ImU32 kAccentStart = 0xFFEED322;
inline constexpr ImU32 kAccentEnd = 0xFF99D334;
inline constexpr ImU32 kAccentStartHovered = 0xFFF9E867;
inline constexpr ImU32 kAccentEndHovered = 0xFFB7E76E;
// Labels on the accent gradient.
inline constexpr ImU32 kDarkLabel = 0xFF1C1504;
inline constexpr ImU32 kTitle = 0xFFFCD37D;
inline constexpr ImU32 kHint = 0xFFC7A38E;
// The theme's text, page and card backgrounds, borders.
inline constexpr ImU32 kText = 0xFFFFF0E6;
inline constexpr ImU32 kPageBg = 0xFF22120A;
inline constexpr ImU32 kCardBg = 0xFF331C11;
inline constexpr ImU32 kBorder = 0xFF4F2D1D;
inline constexpr ImU32 kMutedText = 0xFF9E765F;
// Good and bad values in tables, status lines and badges.
inline constexpr ImU32 kGood = 0xFFB7E76E;
inline constexpr ImU32 kBad = 0xFFA5A5FC;
inline constexpr ImU32 kWhite = 0xFFFFFFFF;

// `colour` with its alpha replaced.
constexpr ImU32 withAlpha(ImU32 colour, ImU32 alpha) {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}

}  // namespace kestrelune::ui::colours
