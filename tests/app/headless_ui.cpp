/*
 * Runs the app's ImGui fonts and style with no renderer, so tests can draw frames and read back
 * what was shown. HeadlessUi owns one context made in its constructor. frame and bareFrame each
 * run NewFrame through Render, and mouse sets the pointer read by the next of them. Text comes
 * either from ImGui's log during frame, or from drawnTexts, which matches each textured quad of a
 * draw list to its glyph in the font atlas by UV corners. It then joins neighbouring glyphs into
 * runs and restores blanks from the gaps.
 */
#include "tests/app/headless_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <utility>

#include "app/ui/theme.h"

namespace kestrelune::test {

// The atlas must be built before the first NewFrame; the pixels are fetched only to build it and
// are otherwise unused. The pointer starts off the display so nothing is hovered until mouse is
// called.
HeadlessUi::HeadlessUi(float scale, ImVec2 display) : context_(ImGui::CreateContext()) {
    ui::setupFontsAndStyle(scale);
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.DisplaySize = display;
    io.MousePos = ImVec2(-1, -1);
}

HeadlessUi::~HeadlessUi() {
    ImGui::DestroyContext(context_);
}

void HeadlessUi::mouse(ImVec2 position, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    io.MouseDown[0] = down;
}

// NewFrame needs a positive DeltaTime. The window is pinned to the whole display with no title or
// saved settings, so layout does not vary between runs.
std::string HeadlessUi::frame(const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("##test", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    // Logging starts after Begin and the buffer is copied before LogFinish ends logging, so only
    // the text drawn by `draw` is returned.
    ImGui::LogToBuffer();
    draw();
    std::string text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
}

// No wrapping window is opened, so the draw's own windows are the only ones that can take the
// pointer.
void HeadlessUi::bareFrame(const std::function<void()>& draw) {
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    draw();
    ImGui::Render();
}

namespace {

struct AtlasGlyph {
    const ImFont* font;
    const ImFontGlyph* glyph;
};

// Every glyph of the atlas by its top-left and by its bottom-right corner
// there: a glyph cut on one side by a clip rectangle keeps the other corner.
std::map<std::pair<float, float>, AtlasGlyph> atlasGlyphs() {
    std::map<std::pair<float, float>, AtlasGlyph> index;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& g : font->Glyphs) {
            // Glyphs with no pixels have no quad to find. emplace keeps the first glyph when two
            // share a corner UV.
            if (!g.Visible) continue;
            index.emplace(std::make_pair(g.U0, g.V0), AtlasGlyph{font, &g});
            index.emplace(std::make_pair(g.U1, g.V1), AtlasGlyph{font, &g});
        }
    }
    return index;
}

// One glyph as drawn: where its pen stood and what of it is visible.
struct PlacedGlyph {
    unsigned codepoint = 0;
    float pen = 0, lineTop = 0, advance = 0, blank = 0;
    ImVec2 min, max;  // visible part; empty when clipped away
    bool cut = false;
    ImU32 colour = 0;
    const ImDrawCmd* cmd = nullptr;
};

// Looks the quad up by its top-left UV, then by its bottom-right UV, and rejects it if its UVs
// fall outside that glyph's atlas rectangle. When the whole height is drawn, scale is drawn height
// over font height: with Y0 = 2, Y1 = 12 and a 20-pixel quad it is 2. The pen is then the uncut
// corner's position minus that corner's glyph offset times scale. The visible box is the quad
// clipped to the command's ClipRect, and cut is set when the UVs or the clip trim any side.
bool glyphAt(const std::map<std::pair<float, float>, AtlasGlyph>& index, const ImDrawVert& a,
             const ImDrawVert& c, const ImDrawCmd& cmd, PlacedGlyph& out) {
    auto found = index.find({a.uv.x, a.uv.y});
    if (found == index.end()) found = index.find({c.uv.x, c.uv.y});
    if (found == index.end()) return false;
    const ImFontGlyph& g = *found->second.glyph;
    // Texture-drawn lines and other quads fall outside every glyph's place.
    if (a.uv.x < g.U0 || a.uv.y < g.V0 || c.uv.x > g.U1 || c.uv.y > g.V1) return false;
    const bool wholeHeight = a.uv.y == g.V0 && c.uv.y == g.V1 && g.Y1 > g.Y0;
    const float scale = wholeHeight ? (c.pos.y - a.pos.y) / (g.Y1 - g.Y0) : 1.0f;
    out.codepoint = g.Codepoint;
    out.pen = a.uv.x == g.U0 ? a.pos.x - g.X0 * scale : c.pos.x - g.X1 * scale;
    out.lineTop = a.uv.y == g.V0 ? a.pos.y - g.Y0 * scale : c.pos.y - g.Y1 * scale;
    out.advance = g.AdvanceX * scale;
    const ImFontGlyph* blank = found->second.font->FindGlyphNoFallback(' ');
    // Blank width is the font's space advance, or the glyph's own advance when the font has no
    // space, so gaps can be measured in blanks.
    out.blank = (blank ? blank->AdvanceX : g.AdvanceX) * scale;
    out.min = ImVec2(std::max(a.pos.x, cmd.ClipRect.x), std::max(a.pos.y, cmd.ClipRect.y));
    out.max = ImVec2(std::min(c.pos.x, cmd.ClipRect.z), std::min(c.pos.y, cmd.ClipRect.w));
    const bool uvWhole = a.uv.x == g.U0 && a.uv.y == g.V0 && c.uv.x == g.U1 && c.uv.y == g.V1;
    const bool clipWhole = out.min.x == a.pos.x && out.min.y == a.pos.y && out.max.x == c.pos.x &&
                           out.max.y == c.pos.y;
    out.cut = !uvWhole || !clipWhole;
    out.colour = a.col;
    out.cmd = &cmd;
    return true;
}

}  // namespace

// The loop steps one triangle at a time, stepping one more when a glyph is found. e + 5 <
// ElemCount ensures a quad's second triangle exists. Geometry is checked first: a must be
// top-left, b top-right on the same row, and c bottom-right below b.
std::vector<DrawnText> drawnTexts(const ImDrawList* list) {
    const auto index = atlasGlyphs();
    std::vector<PlacedGlyph> glyphs;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        // A glyph is a quad whose first triangle runs top-left, top-right,
        // bottom-right.
        for (unsigned e = 0; e + 5 < cmd.ElemCount; e += 3) {
            const auto vertex = [&](unsigned k) -> const ImDrawVert& {
                return list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e + k]];
            };
            const ImDrawVert &a = vertex(0), &b = vertex(1), &c = vertex(2);
            if (a.pos.y != b.pos.y || b.pos.x != c.pos.x || a.pos.x >= b.pos.x ||
                b.pos.y >= c.pos.y)
                continue;
            PlacedGlyph glyph;
            if (!glyphAt(index, a, c, cmd, glyph)) continue;
            glyphs.push_back(glyph);
            e += 3;  // its second triangle
        }
    }

    std::vector<DrawnText> texts;
    const PlacedGlyph* previous = nullptr;
    bool visibleSeen = false;
    // A glyph extends the current run only with the same draw command and colour, a line top
    // within half a pixel, and a gap between −0.5 pixels and 8 blanks. A run that ends without any
    // visible glyph is discarded. Clipped-away glyphs still become previous, so the pen chain
    // across them stays intact.
    for (const PlacedGlyph& g : glyphs) {
        const float gap = previous ? g.pen - (previous->pen + previous->advance) : 0;
        const bool sameRun = previous && g.cmd == previous->cmd && g.colour == previous->colour &&
                             std::fabs(g.lineTop - previous->lineTop) < 0.5f && gap > -0.5f &&
                             gap < 8 * g.blank;
        if (!sameRun) {
            if (!texts.empty() && !visibleSeen) texts.pop_back();
            texts.push_back(DrawnText{
                {}, ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX), g.colour, false});
            visibleSeen = false;
        }
        previous = &g;
        if (g.max.x <= g.min.x || g.max.y <= g.min.y) continue;
        DrawnText& text = texts.back();
        // Blanks are added only after a visible glyph, rounded from the gap: 14 pixels with a
        // 7-pixel blank gives 2 spaces, and gaps under half a blank add none.
        if (visibleSeen && gap > 0.5f * g.blank)
            text.text.append(static_cast<std::size_t>(std::lround(gap / g.blank)), ' ');
        char utf8[5];
        text.text += ImTextCharToUtf8(utf8, g.codepoint);
        text.min = ImMin(text.min, g.min);
        text.max = ImMax(text.max, g.max);
        text.cutMidGlyph = text.cutMidGlyph || g.cut;
        visibleSeen = true;
    }
    if (!texts.empty() && !visibleSeen) texts.pop_back();
    return texts;
}

}  // namespace kestrelune::test
