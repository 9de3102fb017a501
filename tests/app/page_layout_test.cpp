// Every page of the app state drawn headless at UI scales 1 and 2, as a user
// sees it in a window of the screenshots' size: nothing a page draws lies
// under another window or card, no tooltip runs past the window, and names
// too long for their place are shortened with "…" (whole in a tooltip) so
// that every button keeps its whole size.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/ui/widgets.h"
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

// The child window `id` of the last frame (the library names it after its
// parent, the id and a hash), also when it lay out of sight.
ImGuiWindow* childWindow(const std::string& id) {
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && std::string(w->Name).find("/" + id + "_") != std::string::npos) return w;
    return nullptr;
}

// Scrolls the page so that its card `id` starts at the top of the view.
void scrollToCard(const std::function<void()>& settle, const std::string& id) {
    ImGuiWindow* page = childWindow("##page");
    const ImGuiWindow* card = childWindow(id);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(card, nullptr) << id;
    ImGui::SetScrollY(page, page->Scroll.y + card->Pos.y - page->InnerRect.Min.y);
    settle();
}

// A shape the last frame filled in one window: the box of its opaque
// vertices (the anti-aliased fringe lies half a pixel outside) and what its
// clip rectangles leave of it.
struct Fill {
    ImRect drawn, visible;
};

Fill filled(const ImGuiWindow* window, const std::function<bool(ImU32)>& colour) {
    Fill fill{ImRect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX),
              ImRect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX)};
    const ImDrawList* list = window->DrawList;
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
        for (unsigned e = 0; e < cmd.ElemCount; ++e) {
            const ImDrawVert& v =
                list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + e]];
            if (v.uv.x != white.x || v.uv.y != white.y || !colour(v.col)) continue;
            fill.drawn.Add(v.pos);
            fill.visible.Add(ImClamp(v.pos, clip.Min, clip.Max));
        }
    }
    fill.drawn.Expand(0.5f);
    fill.visible.Expand(0.5f);
    return fill;
}

bool overlap(const ImRect& a, ImVec2 min, ImVec2 max) {
    return a.Overlaps(ImRect(min, max));
}

std::string withoutEllipsis(const std::string& shown) {
    const std::string mark = "\u2026";
    if (shown.size() < mark.size() || shown.compare(shown.size() - mark.size(), mark.size(), mark))
        return {};
    return shown.substr(0, shown.size() - mark.size());
}

// The one text of `texts` that begins with `start`; null when none or several.
const test::DrawnText* textStarting(const std::vector<test::DrawnText>& texts,
                                    const std::string& start) {
    const test::DrawnText* found = nullptr;
    for (const test::DrawnText& t : texts) {
        if (t.text.rfind(start, 0) != 0) continue;
        if (found) return nullptr;
        found = &t;
    }
    return found;
}

// `whole` shown cut: whole characters of its start, then "…", no glyph cut
// through by a clip rectangle.
void expectCut(const test::DrawnText* shown, const std::string& whole) {
    ASSERT_NE(shown, nullptr) << whole;
    const std::string kept = withoutEllipsis(shown->text);
    EXPECT_FALSE(kept.empty()) << "\"" << shown->text << "\" for " << whole;
    EXPECT_EQ(whole.rfind(kept, 0), 0u) << "\"" << shown->text << "\" for " << whole;
    EXPECT_FALSE(shown->cutMidGlyph) << shown->text;
}

// `text` without its blanks: a tooltip wraps at blanks, which the lines
// then lack, and inside words too long for a line.
std::string withoutBlanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Points the mouse at the middle of `shown` and reads the tooltip that
// settles there, its lines joined without their blanks.
std::string tooltipOver(test::HeadlessUi& ui, AppState& state, const test::DrawnText& shown) {
    ui.mouse(ImVec2((shown.min.x + shown.max.x) / 2, (shown.min.y + shown.max.y) / 2), false);
    // A new tooltip window takes a frame or two to measure itself.
    for (int frame = 0; frame < 3; ++frame)
        ui.bareFrame([&] { state.drawFrame(); });
    ui.mouse(ImVec2(-1, -1), false);
    std::string text;
    for (ImGuiWindow* w : GImGui->Windows) {
        if (!(w->Flags & ImGuiWindowFlags_Tooltip) || !w->Active || w->Hidden) continue;
        for (const test::DrawnText& line : test::drawnTexts(w->DrawList))
            text += withoutBlanks(line.text);
    }
    return text;
}

bool accentFill(ImU32 c) {
    // The primary button's gradient: opaque, green 0xD3 all along.
    return (c >> 24) == 0xFF && ((c >> 8) & 0xFF) == 0xD3;
}

// A button of `width` drawn whole: nothing clips it, and no text but its
// own label lies on it.
void expectWholeButton(const Fill& button, float width, ImU32 label,
                       const std::vector<test::DrawnText>& texts, const char* name) {
    ASSERT_LT(button.drawn.Min.x, button.drawn.Max.x) << name << " not drawn";
    EXPECT_NEAR(button.drawn.GetWidth(), width, 1.0f) << name;
    EXPECT_EQ(button.visible.Min.x, button.drawn.Min.x) << name;
    EXPECT_EQ(button.visible.Max.x, button.drawn.Max.x) << name;
    for (const test::DrawnText& t : texts) {
        if (t.colour != label) {
            EXPECT_FALSE(overlap(button.visible, t.min, t.max)) << t.text;
        }
    }
}

// The FPS figures shown whole and clear of every other text.
void expectClearFigures(const std::vector<test::DrawnText>& texts, const std::string& figures) {
    // (Its first blank keeps a PID that starts with 60 apart.)
    const test::DrawnText* fps = textStarting(texts, figures.substr(0, 3));
    ASSERT_NE(fps, nullptr) << figures;
    EXPECT_EQ(fps->text, figures);
    EXPECT_FALSE(fps->cutMidGlyph);
    for (const test::DrawnText& t : texts) {
        if (&t != fps) {
            EXPECT_FALSE(overlap(ImRect(fps->min, fps->max), t.min, t.max)) << t.text;
        }
    }
}

TEST(PageLayout, LongNamesAreCutWithAnEllipsisAndButtonsKeepTheirWholeSize) {
    const std::string name60 = "The Elder Scrolls V Skyrim Special Edition Anniversary Mods";
    std::string name150;
    while (name150.size() < 150)
        name150 += "A hand edited profile name that keeps going and going ";
    name150.resize(150);
    const std::string program = "vkcube-with-a-rather-long-program-name-that-goes-on-and-on.exe";
    // With "Idle" beside it a program name has nearly the whole row.
    const std::string longerProgram = program + std::string(90, 'x');

    TempDir tmp;
    const std::string config = tmp.file("config.toml");
    test::ScopedEnv env("KESTRELUNE_CONFIG", config);
    test::writeFile(config,
                    "[[game]]\nname = \"" + name60 + "\"\n[[game]]\nname = \"" + name150 + "\"\n");
    test::ChildProcess game(std::vector<std::string>{"sleep", "60"});
    AppState state(nullptr);

    struct Running {
        const char* what;
        bool active;
        std::string profile, program;
    } const runs[] = {{"hooked, profile of 60", true, name60, program},
                      {"hooked, profile of 150", true, name150, program},
                      {"idle", false, "", longerProgram}};
    for (float scale : {1.0f, 2.0f}) {
        test::HeadlessUi ui(scale, kWindow);
        const auto settle = [&] {
            for (int frame = 0; frame < 4; ++frame)
                ui.bareFrame([&] { state.drawFrame(); });
        };
        for (const Running& run : runs) {
            SCOPED_TRACE(std::string("Home, ") + run.what + " at scale " + std::to_string(scale));
            hook::HookStatus status = test::sampleHookStatus();
            status.process = run.program;
            status.active = run.active;
            status.profile = run.profile;
            status.note.clear();
            test::writeStatus(game.pid(), status);
            state.refreshRunningGames();
            ASSERT_EQ(state.running.size(), 1u);
            state.page = kPageHome;
            settle();
            ASSERT_NO_FATAL_FAILURE(scrollToCard(settle, "##running"));
            const ImGuiWindow* card = childWindow("##running");
            ASSERT_FALSE(card->Hidden);
            const std::vector<test::DrawnText> texts = test::drawnTexts(card->DrawList);
            float width = 0;
            ui.bareFrame([&] {
                width = run.active ? darkButtonWidth("Unhook") : primaryButtonWidth("Hook");
            });
            const Fill button = run.active ? filled(card, [](ImU32 c) { return c == 0xFF422717; })
                                           : filled(card, accentFill);
            expectWholeButton(button, width, run.active ? 0xFFFFE8DB : 0xFF1C1504, texts,
                              run.active ? "Unhook" : "Hook");

            expectClearFigures(texts, run.active ? "60 -> 144" : "-");

            const test::DrawnText* shownProgram = textStarting(texts, "vkcube");
            expectCut(shownProgram, run.program);
            if (shownProgram) {
                EXPECT_EQ(tooltipOver(ui, state, *shownProgram), withoutBlanks(run.program));
            }
            if (run.active) {
                const std::string whole = "Hooked - " + run.profile;
                // Where the cut falls depends on the room, which a longer
                // PID (pids run to seven digits) takes from it; no other
                // text of an active row begins so.
                const test::DrawnText* shownState = textStarting(texts, "Hoo");
                expectCut(shownState, whole);
                if (shownState) {
                    EXPECT_EQ(tooltipOver(ui, state, *shownState), withoutBlanks(whole));
                }
            }
        }

        SCOPED_TRACE("Games at scale " + std::to_string(scale));
        state.page = kPageGames;
        state.selectedProfile = 2;
        state.loadProfileEditor();
        settle();
        ASSERT_NO_FATAL_FAILURE(scrollToCard(settle, "##list"));
        const ImGuiWindow* list = childWindow("##list");
        ASSERT_FALSE(list->Hidden);
        const std::vector<test::DrawnText> rows = test::drawnTexts(list->DrawList);
        for (const std::string& name : {name60, name150}) {
            const test::DrawnText* shown = textStarting(rows, name.substr(0, 10));
            expectCut(shown, name);
            if (!shown) continue;
            EXPECT_LE(shown->max.x, list->InnerRect.Max.x) << name;
            EXPECT_EQ(tooltipOver(ui, state, *shown), withoutBlanks(name));
        }
        ASSERT_NO_FATAL_FAILURE(scrollToCard(settle, "##launch"));
        const ImGuiWindow* launch = childWindow("##launch");
        ASSERT_FALSE(launch->Hidden);
        const std::vector<test::DrawnText> texts = test::drawnTexts(launch->DrawList);
        float width = 0;
        ui.bareFrame([&] { width = darkButtonWidth("Copy"); });
        expectWholeButton(filled(launch, [](ImU32 c) { return c == 0xFF422717; }), width,
                          0xFFFFE8DB, texts, "Copy");
        const std::string option = "KESTRELUNE=1 KESTRELUNE_PROFILE=\"" + name150 + "\" %command%";
        const test::DrawnText* shownOption = textStarting(texts, "KESTRELUNE=");
        expectCut(shownOption, option);
        if (shownOption) {
            EXPECT_EQ(tooltipOver(ui, state, *shownOption), withoutBlanks(option));
        }
    }
    hook::removeHookFiles(game.pid());
}

// The part of a drawn text from `start` on: the library draws a label and
// the preview of the combo box after it as one text when they share their
// colour. The part's box begins where its share of the bytes puts it, near
// enough to point at it.
std::optional<test::DrawnText> partFrom(const std::vector<test::DrawnText>& texts,
                                        const std::string& start) {
    for (const test::DrawnText& t : texts) {
        const std::size_t at = t.text.find(start);
        if (at == std::string::npos) continue;
        test::DrawnText part = t;
        part.text = t.text.substr(at);
        part.min.x = t.max.x - (t.max.x - t.min.x) * static_cast<float>(part.text.size()) /
                                   static_cast<float>(t.text.size());
        return part;
    }
    return std::nullopt;
}

// The list of the combo box open in the last frame; null when none is.
ImGuiWindow* openComboList() {
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && !w->Hidden && std::string(w->Name).rfind("##Combo_", 0) == 0) return w;
    return nullptr;
}

// A click in the middle of `shown`, as a user gives it: pointed at, pressed,
// released, then a few frames for what it opened to lay itself out.
void clickOn(test::HeadlessUi& ui, AppState& state, const test::DrawnText& shown) {
    const ImVec2 at((shown.min.x + shown.max.x) / 2, (shown.min.y + shown.max.y) / 2);
    for (const bool down : {false, true, false}) {
        ui.mouse(at, down);
        ui.bareFrame([&] { state.drawFrame(); });
    }
    for (int frame = 0; frame < 3; ++frame)
        ui.bareFrame([&] { state.drawFrame(); });
}

TEST(PageLayout, HomeProfileComboCutsALongProfileNameInsideTheWindow) {
    std::string name300;
    while (name300.size() < 300)
        name300 += "A profile name typed into the file by hand that goes on ";
    name300.resize(300);

    TempDir tmp;
    const std::string config = tmp.file("config.toml");
    test::ScopedEnv env("KESTRELUNE_CONFIG", config);
    test::writeFile(config,
                    "[[game]]\nname = \"Elden Ring\"\n[[game]]\nname = \"" + name300 + "\"\n");
    AppState state(nullptr);
    state.page = kPageHome;
    // Chosen, so that the closed box shows it too.
    state.hookProfile = name300;
    const ImRect window(ImVec2(0, 0), kWindow);
    const std::string start = name300.substr(0, 10);

    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        test::HeadlessUi ui(scale, kWindow);
        for (int frame = 0; frame < 4; ++frame)
            ui.bareFrame([&] { state.drawFrame(); });
        const ImGuiWindow* hero = childWindow("##hero");
        ASSERT_NE(hero, nullptr);
        const std::optional<test::DrawnText> preview =
            partFrom(test::drawnTexts(hero->DrawList), start);
        expectCut(preview ? &*preview : nullptr, name300);
        if (!preview) continue;
        EXPECT_LE(preview->max.x, kWindow.x);
        EXPECT_EQ(tooltipOver(ui, state, *preview), withoutBlanks(name300));

        clickOn(ui, state, *preview);
        const ImGuiWindow* list = openComboList();
        ASSERT_NE(list, nullptr) << "the profile list did not open";
        EXPECT_TRUE(window.Contains(list->Rect()))
            << "list from (" << list->Pos.x << ", " << list->Pos.y << "), " << list->Size.x
            << " wide";
        const std::vector<test::DrawnText> entries = test::drawnTexts(list->DrawList);
        EXPECT_NE(textStarting(entries, "Elden Ring"), nullptr);
        const test::DrawnText* entry = textStarting(entries, start);
        expectCut(entry, name300);
        if (!entry) continue;
        EXPECT_LE(entry->max.x, list->InnerRect.Max.x);
        EXPECT_EQ(tooltipOver(ui, state, *entry), withoutBlanks(name300));
    }
}

}  // namespace
}  // namespace kestrelune::ui
