/*
 * Text helpers for the Games page: quoting a profile name into a shell launch option, and the
 * labels for multipliers, the frame generation GPU preview and vendor separators.
 */
#include "app/pages/games_texts.h"

#include <cstdio>

#include "common/hex_text.h"

#include "app/ui/path_text.h"

namespace kestrelune::ui {

std::string shellDoubleQuoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Example: the name Say "hi" $5 becomes Say \"hi\" \$5 inside the quotes.
        if (c == '$' || c == '`' || c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n' || c == '\r') {
            // A backslash would join the lines and a bare break would end
            // the command: one blank keeps the option one line.
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string steamLaunchOption(bool gameProfile, std::string_view name) {
    if (!gameProfile) return "KESTRELUNE=1 %command%";
    return "KESTRELUNE=1 KESTRELUNE_PROFILE=\"" + shellDoubleQuoted(name) + "\" %command%";
}

// Example: 3 gives "3x  (2 generated per real frame)".
std::string multiplierText(int multiplier) {
    char text[96];
    std::snprintf(text, sizeof text, "%dx  (%d generated per real frame)", multiplier,
                  multiplier - 1);
    return text;
}

std::string frameGenGpuPreview(const std::string& frameGenGpu,
                               const std::vector<gpu::GpuInfo>& gpus) {
    if (frameGenGpu.empty()) return "Same GPU as the game";
    for (const gpu::GpuInfo& g : gpus)
        if (uuidHex(g.uuid) == frameGenGpu) return shortGpuName(g);
    // A stored UUID that matches no listed GPU is still shown, marked as not present, so the
    // stored choice stays visible.
    return frameGenGpu + " (not present)";
}

const char* presetVendorTitle(std::uint32_t vendorId) {
    switch (vendorId) {
        case 0x10DE:
            return "NVIDIA";
        case 0x8086:
            return "Intel";
        case 0x1002:
            return "AMD";
        default:
            return "other";
    }
}

}  // namespace kestrelune::ui
