// Every page of the app state drawn headless at UI scales 1 and 2, as a user
// sees it in a window of the screenshots' size: nothing a page draws lies
// under another window or card, and no tooltip runs past the window.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "tests/app/headless_ui.h"
#include "tests/support/child_process.h"
#include "tests/support/hook_status_files.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

using test::TempDir;

const ImVec2 kWindow(1180, 800);

// The windows of one root in drawing order: each before its children.
void drawingOrder(ImGuiWindow* window, std::vector<ImGuiWindow*>& order) {
    if (!window->Active || window->Hidden) return;
    order.push_back(window);
    for (ImGuiWindow* child : window->DC.ChildWindows)
        drawingOrder(child, order);
}

bool inside(ImVec2 p, const ImRect& r, float margin) {
    return p.x > r.Min.x + margin && p.x < r.Max.x - margin && p.y > r.Min.y + margin &&
           p.y < r.Max.y - margin;
}

// Whether `window` hides `p`: inside its inner area, 1.5 pixels in, and
// inside its rounded corners, 3 pixels in (their few segments bend the
// border's outline inwards). Its own background, border and scroll bar,
// which the library may draw into its parent's list, lie outside that.
bool hides(const ImGuiWindow* window, ImVec2 p) {
    constexpr float kMargin = 3.0f;
    if (!inside(p, window->InnerClipRect, 1.5f)) return false;
    const ImRect outer = window->Rect();
    const float r = window->WindowRounding;
    const float cx = ImClamp(p.x, outer.Min.x + r, outer.Max.x - r);
    const float cy = ImClamp(p.y, outer.Min.y + r, outer.Max.y - r);
    return ImLengthSqr(ImVec2(p.x - cx, p.y - cy)) < (r - kMargin) * (r - kMargin) ||
           (cx == p.x && cy == p.y);
}

// What the last frame drew where a window drawn later (a card, a tile, the
// page) hides it: shown vertices of one window that a later one hides.
// Anti-aliased fringes (alpha 0) are left out.
std::string hiddenDrawing() {
    std::vector<ImGuiWindow*> order;
    drawingOrder(ImGui::FindWindowByName("##root"), order);
    std::ostringstream found;
    int count = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const ImDrawList* list = order[i]->DrawList;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
            for (unsigned e = 0; e < cmd.ElemCount; ++e) {
                const ImDrawVert& v =
                    list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e]];
                if ((v.col >> 24) == 0 || !inside(v.pos, clip, 0.0f)) continue;
                for (std::size_t j = i + 1; j < order.size(); ++j) {
                    if (!hides(order[j], v.pos)) continue;
                    if (count++ < 5)
                        found << order[i]->Name << " at (" << v.pos.x << ", " << v.pos.y
                              << ") under " << order[j]->Name << "\n";
                    break;
                }
            }
        }
    }
    return found.str();
}

struct TooltipScan {
    int seen = 0;
    std::string outside;
};

// Points the mouse over the whole window, a grid of points, and checks every
// tooltip shown there once it has settled.
TooltipScan scanTooltips(test::HeadlessUi& ui, AppState& state, float scale) {
    TooltipScan scan;
    const ImRect window(ImVec2(0, 0), kWindow);
    for (float y = 2; y < kWindow.y; y += 9 * scale) {
        for (float x = 2; x < kWindow.x; x += 24) {
            ui.mouse(ImVec2(x, y), false);
            for (int frame = 0; frame < 2; ++frame)
                ui.bareFrame([&] { state.drawFrame(); });
            for (ImGuiWindow* w : GImGui->Windows) {
                if (!(w->Flags & ImGuiWindowFlags_Tooltip) || !w->Active || w->Hidden) continue;
                ++scan.seen;
                const ImRect r = w->Rect();
                if (!window.Contains(r) && scan.outside.empty()) {
                    std::ostringstream text;
                    text << "mouse (" << x << ", " << y << "): tooltip from (" << r.Min.x << ", "
                         << r.Min.y << ") to (" << r.Max.x << ", " << r.Max.y << ")";
                    scan.outside = text.str();
                }
            }
        }
    }
    ui.mouse(ImVec2(-1, -1), false);
    return scan;
}

TEST(PageLayout, NothingIsHiddenUnderACardAndTooltipsStayInTheWindow) {
    TempDir tmp;
    const std::string config = tmp.file("config.toml");
    test::ScopedEnv env("KESTRELUNE_CONFIG", config);
    test::writeFile(config,
                    "[[game]]\nname = \"Elden Ring\"\nmatch = [\"eldenring.exe\"]\n"
                    "[[game]]\nname = \"A game whose name is far too long to fit in the list "
                    "column of the Games page\"\nreport_gpu = \"10de:2684:NVIDIA GeForce RTX 4090 "
                    "with a model name longer than its box\"\n");
    // A running game whose note is longer than the window is wide.
    test::ChildProcess game(std::vector<std::string>{"sleep", "60"});
    hook::HookStatus status = test::sampleHookStatus();
    status.process = "a-game-with-a-long-name.exe";
    status.note = "frame generation could not start: " + std::string(60, 'x');
    for (int i = 0; i < 12; ++i)
        status.note += " and a reason that goes on";
    test::writeStatus(game.pid(), status);

    AppState state(nullptr);
    ASSERT_EQ(state.running.size(), 1u);
    // A read error of several lines, as the TOML reader gives one.
    state.configError =
        "[error] toml::parse_key_value_pair: missing value after the key\n --> config.toml\n"
        "   |\n 3 | name = \n   |       ^--- expected a value";

    struct Page {
        const char* name;
        std::int32_t page, selected;
    } const pages[] = {{"Home", kPageHome, 0},
                       {"Games", kPageGames, 0},
                       {"Games, a game selected", kPageGames, 2},
                       {"GPUs", kPageGpus, 0},
                       {"Settings", kPageSettings, 0}};
    for (float scale : {1.0f, 2.0f}) {
        test::HeadlessUi ui(scale, kWindow);
        for (const Page& page : pages) {
            SCOPED_TRACE(std::string(page.name) + " at scale " + std::to_string(scale));
            state.page = page.page;
            state.selectedProfile = page.selected;
            state.loadProfileEditor();
            // Cards take their height from the frames before.
            for (int frame = 0; frame < 4; ++frame)
                ui.bareFrame([&] { state.drawFrame(); });
            EXPECT_EQ(hiddenDrawing(), "");

            const TooltipScan scan = scanTooltips(ui, state, scale);
            EXPECT_GT(scan.seen, 0);
            EXPECT_EQ(scan.outside, "");
        }
    }
    hook::removeHookFiles(game.pid());
}

}  // namespace
}  // namespace kestrelune::ui
