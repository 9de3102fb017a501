// The editor's fixed-size text buffers: what goes in is cut to fit with its
// terminator, never inside a character, and what comes out never reads past the buffer's end, even
// when a writer left no terminator.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/text.h"

namespace kestrelune::ui {

// Copies `text` into `buffer`, cut to N - 1 bytes at a character boundary
// (a saved name must stay UTF-8), then a NUL.
template <std::size_t N>
void copyCut(std::array<char, N>& buffer, std::string_view text) {
    static_assert(N > 0);
    const std::string_view kept = cutAtUtf8Boundary(text, N - 1);
    kept.copy(buffer.data(), kept.size());
    buffer[kept.size()] = '\0';
}

// The text up to the first NUL; at most N - 1 bytes, so the last byte is
// always taken as the terminator.
template <std::size_t N>
std::string bufferText(const std::array<char, N>& buffer) {
    static_assert(N > 0);
    std::size_t n = 0;
    while (n < N - 1 && buffer[n] != '\0')
        ++n;
    return std::string(buffer.data(), n);
}

// What a buffer of this size shows of `text` once copyCut put it there.
template <std::size_t N>
std::string shownText(const std::array<char, N>& /*sizeOf*/, std::string_view text) {
    std::array<char, N> buffer{};
    copyCut(buffer, text);
    return bufferText(buffer);
}

}  // namespace kestrelune::ui
