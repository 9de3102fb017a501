/*
 * Holds a fixed table of GPU models with lookup by vendor and device id, and reads and writes the
 * `report_gpu` text that picks one. parseReportGpu reads two hexadecimal ids with readHex and,
 * when no name follows, takes the name from findGpuPreset. reportGpuValue writes the nameless
 * form, which parseReportGpu reads back through the same table.
 */
#include "common/gpu_presets.h"

#include <cctype>
#include <cstdio>

#include "common/text.h"

namespace kestrelune::gpu {

const std::vector<GpuPreset>& gpuPresets() {
    // Never freed: the layer's exit handlers may still look models up.
    static const auto* presets = new std::vector<GpuPreset>{
        {0x10de, 0x1c03, "NVIDIA GeForce GTX 1060 6GB"},
        {0x10de, 0x1b81, "NVIDIA GeForce GTX 1070"},
        {0x10de, 0x1b80, "NVIDIA GeForce GTX 1080"},
        {0x10de, 0x1f82, "NVIDIA GeForce GTX 1650"},
        {0x10de, 0x2184, "NVIDIA GeForce GTX 1660"},
        {0x10de, 0x21c4, "NVIDIA GeForce GTX 1660 SUPER"},
        {0x10de, 0x1f08, "NVIDIA GeForce RTX 2060"},
        {0x10de, 0x1f07, "NVIDIA GeForce RTX 2070"},
        {0x10de, 0x2503, "NVIDIA GeForce RTX 3060"},
        {0x10de, 0x2484, "NVIDIA GeForce RTX 3070"},
        {0x10de, 0x2882, "NVIDIA GeForce RTX 4060"},
        {0x1002, 0x67df, "AMD Radeon RX 580"},
        {0x1002, 0x731f, "AMD Radeon RX 5700 XT"},
        {0x1002, 0x73ff, "AMD Radeon RX 6600"},
        {0x1002, 0x73df, "AMD Radeon RX 6700 XT"},
        {0x1002, 0x7480, "AMD Radeon RX 7600"},
        {0x8086, 0x56a1, "Intel(R) Arc(TM) A750 Graphics"},
        {0x8086, 0x56a0, "Intel(R) Arc(TM) A770 Graphics"},
    };
    return *presets;
}

// A linear scan that returns the first row with both ids. The pointer points into the vector that
// is never freed, so it stays valid for the rest of the process.
const GpuPreset* findGpuPreset(std::uint32_t vendorId, std::uint32_t deviceId) {
    for (const GpuPreset& preset : gpuPresets())
        if (preset.vendorId == vendorId && preset.deviceId == deviceId) return &preset;
    return nullptr;
}

namespace {

// One number the way scanf's %x reads it (leading blanks, an optional 0x,
// any count of digits); saturates instead of overflowing.
bool readHex(std::string_view text, std::size_t& pos, std::uint32_t& value) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    // The prefix is skipped only when a hex digit follows it. For "0x" or "0xg", only the 0 is
    // read, and pos stops at the 'x'.
    if (pos + 2 < text.size() && text[pos] == '0' &&
        (text[pos + 1] == 'x' || text[pos + 1] == 'X') && hexDigitValue(text[pos + 2]) >= 0)
        pos += 2;
    std::uint64_t v = 0;
    const std::size_t start = pos;
    for (; pos < text.size() && hexDigitValue(text[pos]) >= 0; ++pos) {
        v = v * 16 + static_cast<std::uint64_t>(hexDigitValue(text[pos]));
        // v is at most 0xffffffff before each step, so v * 16 + 15 cannot overflow 64 bits.
        // "100000000" saturates to 0xffffffff instead of truncating to 0.
        if (v > 0xffffffffu) v = 0xffffffffu;
    }
    value = static_cast<std::uint32_t>(v);
    // Blanks and a prefix alone do not count as a number, because start is taken after both.
    return pos > start;
}

}  // namespace

std::optional<ReportedGpu> parseReportGpu(std::string_view value) {
    ReportedGpu gpu;
    std::size_t pos = 0;
    if (!readHex(value, pos, gpu.vendorId)) return std::nullopt;
    // The colon must follow the vendor digits directly, so "10de :1c03" is refused.
    if (pos >= value.size() || value[pos] != ':') return std::nullopt;
    ++pos;
    if (!readHex(value, pos, gpu.deviceId)) return std::nullopt;
    if (gpu.vendorId == 0 || gpu.deviceId == 0) return std::nullopt;
    // Everything after the second colon is the name, further colons included and nothing trimmed.
    // Other text after the device id is ignored: "10de:1c03xyz" and "10de:1c03:" both fall back to
    // the preset name.
    if (pos < value.size() && value[pos] == ':') gpu.name = std::string(value.substr(pos + 1));
    if (gpu.name.empty()) {
        const GpuPreset* preset = findGpuPreset(gpu.vendorId, gpu.deviceId);
        if (!preset) return std::nullopt;
        gpu.name = preset->name;
    }
    return gpu;
}

std::string reportGpuValue(const GpuPreset& preset) {
    char text[32];
    // %04x pads to four digits but prints larger ids in full, at most 17 characters.
    std::snprintf(text, sizeof text, "%04x:%04x", preset.vendorId, preset.deviceId);
    return text;
}

}  // namespace kestrelune::gpu
