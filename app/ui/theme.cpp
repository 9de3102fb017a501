/*
 * Builds the app's fonts and style. setupFontsAndStyle finds the regular and bold font files and
 * bakes each into the current context's atlas at every design size times the scale. It registers
 * each baked set as a face with the compat layer, then replaces the style with appStyle at that
 * scale. A file that cannot be read or parsed is skipped. A failed regular file is replaced by the
 * library's built-in font, and a failed bold file falls back to the regular font. The globals
 * written here are read by the widgets.
 */
#include "app/ui/theme.h"

#include <imstb_truetype.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/ui/colours.h"
#include "app/ui/font_file.h"
#include "app/ui/imgui_compat.h"
#include "common/layer_install.h"

namespace kestrelune::ui {

// Defaults until setupFontsAndStyle overwrites them.
float uiScale = 1.0f;
float fontSize = 15.0f;
ImFont* regularFont = nullptr;
ImFont* boldFont = nullptr;

const FontLookup kRegularFontLookup = {
    "sans-serif:weight=regular",
    {"/usr/share/fonts/noto/NotoSans-Regular.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
     "/usr/share/fonts/liberation/LiberationSans-Regular.ttf"}};
const FontLookup kBoldFontLookup = {
    "sans-serif:weight=bold",
    {"/usr/share/fonts/noto/NotoSans-Bold.ttf", "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
     "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
     "/usr/share/fonts/liberation/LiberationSans-Bold.ttf"}};

namespace {

// Pairs a style colour slot with a packed colour. appStyle applies kSlotColours over a default
// style, so any slot not listed keeps the library's default colour.
struct SlotColour {
    ImGuiCol slot;
    ImU32 colour;
};

const SlotColour kSlotColours[] = {
    {ImGuiCol_Text, colours::kText},
    {ImGuiCol_TextDisabled, 0xFF946F5A},
    {ImGuiCol_WindowBg, colours::kPageBg},
    {ImGuiCol_ChildBg, colours::kCardBg},
    {ImGuiCol_PopupBg, 0xFF3D2113},
    {ImGuiCol_Border, colours::kBorder},
    {ImGuiCol_FrameBg, 0xFF29150B},
    {ImGuiCol_FrameBgHovered, 0xFF402010},
    {ImGuiCol_FrameBgActive, 0xFF4A2612},
    {ImGuiCol_ScrollbarBg, 0x00000000},
    {ImGuiCol_ScrollbarGrab, 0xFF5A3522},
    {ImGuiCol_ScrollbarGrabHovered, 0xFF7A4A2F},
    {ImGuiCol_ScrollbarGrabActive, 0xFF905A3A},
    {ImGuiCol_CheckMark, colours::kDarkLabel},
    {ImGuiCol_SliderGrab, colours::kWhite},
    {ImGuiCol_SliderGrabActive, colours::kText},
    {ImGuiCol_Button, 0xFF422717},
    {ImGuiCol_ButtonHovered, 0xFF56311D},
    {ImGuiCol_ButtonActive, 0xFF6E4024},
    // Faint cyan tints: the hovered one is fainter than the resting one.
    {ImGuiCol_Header, 0x2EEED322},
    {ImGuiCol_HeaderHovered, 0x1EEED322},
    {ImGuiCol_HeaderActive, 0x40EED322},
    {ImGuiCol_Separator, colours::kBorder},
    {ImGuiCol_TableHeaderBg, 0xFF3D2113},
    {ImGuiCol_TableBorderStrong, colours::kBorder},
    {ImGuiCol_TableBorderLight, colours::kBorder},
    {ImGuiCol_TableRowBg, 0x00000000},
    {ImGuiCol_TableRowBgAlt, 0x06FFFFFF},
    {ImGuiCol_TextSelectedBg, 0xC890740E},
    {compat::ColNavCursor, colours::kAccentStart},
    {ImGuiCol_ModalWindowDimBg, 0xAA140A05},
};

// The library's default Latin range, and "…" for texts shortened to fit.
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2026, 0x2026, 0};

// The library stops the program on a font file it cannot open or parse, so
// the file is read and checked here first.
std::string readFontFile(const std::string& path) {
    std::string bytes = install::readWholeFile(path);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    // Fewer than 12 bytes cannot hold a font file's offset table. The check comes before
    // stb_truetype reads into the buffer.
    if (bytes.size() < 12) return {};
    // Index 0 is the first font of a collection, or the file itself. A negative offset means the
    // bytes are not a font.
    const int offset = stbtt_GetFontOffsetForIndex(data, 0);
    stbtt_fontinfo info;
    if (offset < 0 || !stbtt_InitFont(&info, data, offset)) return {};
    // An empty return means the file was rejected. The caller treats it the same as a missing
    // file.
    return bytes;
}

// Bakes one file at every design size; nothing when it cannot be read.
std::vector<ImFont*> bakeFile(ImFontAtlas& atlas, const std::string& path, float scale) {
    std::vector<ImFont*> fonts;
    // An empty path stands for no file found and gives an empty result.
    if (path.empty()) return fonts;
    const std::string bytes = readFontFile(path);
    if (bytes.empty()) return fonts;
    // One font per entry of kFontDesignSizes, in that order, so index 0 is the 15-unit body size.
    for (float design : kFontDesignSizes) {
        ImFontConfig config;
        // Glyphs are rasterised at twice the horizontal resolution, which gives smoother subpixel
        // placement.
        config.OversampleH = 2;
        config.GlyphRanges = kGlyphRanges;
        // The atlas owns and frees its copy.
        void* copy = ImGui::MemAlloc(bytes.size());
        std::memcpy(copy, bytes.data(), bytes.size());
        ImFont* font = atlas.AddFontFromMemoryTTF(copy, static_cast<int>(bytes.size()),
                                                  std::roundf(design * scale), &config);
        // If one size fails, the whole file is dropped. The empty result makes the caller treat
        // the file as unreadable.
        if (!font) return {};
        fonts.push_back(font);
    }
    return fonts;
}

// Bakes the library's built-in font at the same sizes, so its faces line up index for index with a
// file-baked set. No GlyphRanges is set, so the built-in's default ranges apply, without the added
// "…".
std::vector<ImFont*> bakeBuiltIn(ImFontAtlas& atlas, float scale) {
    std::vector<ImFont*> fonts;
    for (float design : kFontDesignSizes) {
        ImFontConfig config;
        config.OversampleH = 2;
        // AddFontDefault takes its size from the config, not from an argument, so it is set here.
        config.SizePixels = std::roundf(design * scale);
        fonts.push_back(atlas.AddFontDefault(&config));
    }
    return fonts;
}

}  // namespace

// Starts from a default-constructed style so that nothing from the live style carries over. The
// sizes are written at scale 1 and then scaled together.
ImGuiStyle appStyle(float scale) {
    ImGuiStyle style;
    style.WindowPadding = ImVec2(0, 0);
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildRounding = 16;
    style.ChildBorderSize = 1;
    style.PopupRounding = 12;
    style.PopupBorderSize = 1;
    style.FramePadding = ImVec2(12, 7);
    style.FrameRounding = 12;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(10, 10);
    style.ItemInnerSpacing = ImVec2(8, 6);
    style.ScrollbarSize = 10;
    style.ScrollbarRounding = 6;
    style.GrabMinSize = 18;
    style.GrabRounding = 9;
    style.TabRounding = 17;
    style.SelectableTextAlign = ImVec2(0, 0.5f);
    // Runs after every size is set, so each one is multiplied exactly once. A size set after this
    // line would stay unscaled.
    compat::scaleAllSizes(style, scale);
    for (const SlotColour& c : kSlotColours)
        style.Colors[c.slot] = ImGui::ColorConvertU32ToFloat4(c.colour);
    return style;
}

void setupFontsAndStyle(float scale) {
    // Stored first because the widgets read uiScale for their spacing.
    uiScale = scale;
    ImGuiIO& io = ImGui::GetIO();
    // No ini or log file is written, so window layout is not saved between runs.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;

    const std::string regularPath =
        findFontFile(kRegularFontLookup.pattern, kRegularFontLookup.fallbacks.data());
    const std::string boldPath =
        findFontFile(kBoldFontLookup.pattern, kBoldFontLookup.fallbacks.data());
    // Matches the first baked size: scale 1.25 gives 18.75, which rounds to 19.
    fontSize = std::roundf(15.0f * scale);

    // Drops the faces from any earlier set-up before the new ones are registered.
    compat::clearFaces();
    std::vector<ImFont*> regular = bakeFile(*io.Fonts, regularPath, scale);
    // After this, `regular` is never empty: bakeBuiltIn pushes one entry per design size
    // unchecked, so front() below has an element.
    if (regular.empty()) regular = bakeBuiltIn(*io.Fonts, scale);
    std::vector<ImFont*> bold = bakeFile(*io.Fonts, boldPath, scale);
    // The first design size is the body text size.
    regularFont = regular.front();
    boldFont = bold.empty() ? regularFont : bold.front();
    compat::addFace(regular.data(), static_cast<int>(regular.size()));
    // A failed bold file registers no face. boldFont is then the regular font, so pushing it
    // resolves to the regular face.
    if (!bold.empty()) compat::addFace(bold.data(), static_cast<int>(bold.size()));
    io.FontDefault = regularFont;

    // Overwrites the whole style, so any earlier changes to the context's style are lost.
    ImGui::GetStyle() = appStyle(scale);
}

}  // namespace kestrelune::ui
