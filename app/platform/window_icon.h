// The window's icon, drawn in code: a drop with its point up on a diagonal
// gradient, as _NET_WM_ICON wants it.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrelune::ui {

// Icon sizes, in the order they are listed.
inline constexpr int kIconSizes[3] = {32, 64, 128};

// One size as width, height, then its ARGB pixels row by row from the top.
std::vector<std::uint32_t> iconImage(int size);

// Every size one after the other: the property's value.
std::vector<std::uint32_t> iconProperty();

}  // namespace kestrelune::ui
