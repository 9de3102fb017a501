/*
 * Turns the two dump variables into DumpSettings. An unset or empty directory returns the defaults
 * untouched (frame 0, no dump), and the frame text must be a complete unsigned decimal number.
 */
#include "layer/dump/dump_settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace kestrelune::layer {

namespace {

constexpr std::uint64_t kDefaultDumpFrame = 120;

std::uint64_t wholeNumber(const char* text) {
    std::uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // A sign, a space, trailing text, an empty string or a value past 64 bits all give 0, which
    // means no dump; "007" gives 7.
    if (error != std::errc() || stop != end) return 0;
    return value;
}

}  // namespace

DumpSettings dumpSettings(const char* directory, const char* frame) {
    DumpSettings settings;
    if (!directory || !*directory) return settings;
    settings.directory = directory;
    // An empty frame string is still named, so it disables the dump rather than falling back to
    // 120.
    settings.frame = frame ? wholeNumber(frame) : kDefaultDumpFrame;
    return settings;
}

DumpSettings dumpSettingsFromEnvironment() {
    return dumpSettings(std::getenv("KESTRELUNE_DUMP"), std::getenv("KESTRELUNE_DUMP_FRAME"));
}

std::string dumpDirectoryNow(const std::string& atStart) {
    const char* current = std::getenv("KESTRELUNE_DUMP");
    return current && *current ? current : atStart;
}

}  // namespace kestrelune::layer
