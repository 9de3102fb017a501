// The editor's fixed-size text buffers: what goes in is cut to fit with its
// terminator, and what comes out never reads past the buffer's end, even when
// a writer left no terminator.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrelune::ui {

// Copies `text` into `buffer`, cut byte-wise to N - 1 bytes, then a NUL.
template <std::size_t N>
void copyCut(std::array<char, N>& buffer, std::string_view text) {
    static_assert(N > 0);
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(buffer.data(), n);
    buffer[n] = '\0';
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

}  // namespace kestrelune::ui
