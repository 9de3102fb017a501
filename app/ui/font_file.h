// Finding a font file: fontconfig's choice when it is a TrueType or OpenType
// file, else the first fallback that exists.
#pragma once

#include <string>

namespace kestrelune::ui {

// Asks `fc-match` (through the shell, so a missing program is no error) for
// `pattern`; returns an empty string when neither it nor a fallback names
// an existing file.
std::string findFontFile(const char* pattern, const char* const fallbacks[4]);

// fc-match's answer is taken only when it names a file that exists and that
// the font rasteriser can read (".ttf", ".otf" or ".ttc").
bool usableFontPath(const std::string& path);

}  // namespace kestrelune::ui
