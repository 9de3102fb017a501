// Widgets, cards and pages drawn frame by frame without a GPU: what they lay
// out, what they show and how they answer the pointer.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <set>
#include <string>
#include <vector>

#include "app/pages/gpus_page.h"
#include "app/pages/header.h"
#include "app/ui/cards.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "tests/app/headless_ui.h"

namespace kestrelune::ui {
namespace {

using test::HeadlessUi;

TEST(Cards, HeightFollowsTheContentAfterTheFirstFrames) {
    for (float scale : {1.0f, 2.0f}) {
        HeadlessUi ui(scale);
        int lines = 3;
        float cardHeight = 0;
        const auto draw = [&] {
            beginCard("##card", "Title");
            for (int i = 0; i < lines; ++i)
                ImGui::TextUnformatted("line");
            endTile();
            cardHeight = ImGui::GetItemRectSize().y;
        };
        // Title and lines are one text line high each, 9 apart, inside 18 of padding.
        const auto expected = [&] {
            const float line = fontSize;
            return 2 * 18 * scale + (lines + 1) * line + lines * 9 * scale;
        };
        for (int frame = 0; frame < 3; ++frame)
            ui.frame(draw);
        EXPECT_EQ(cardHeight, expected()) << scale;

        lines = 7;  // the card grows with its content from the next frame on
        ui.frame(draw);
        ui.frame(draw);
        EXPECT_EQ(cardHeight, expected()) << scale;
        lines = 1;
        ui.frame(draw);
        ui.frame(draw);
        EXPECT_EQ(cardHeight, expected()) << scale;
    }
}

TEST(Cards, TwoCardsKeepTheirOwnHeights) {
    HeadlessUi ui;
    float first = 0, second = 0;
    const auto draw = [&] {
        beginCard("##a", nullptr);
        ImGui::TextUnformatted("one");
        endTile();
        first = ImGui::GetItemRectSize().y;
        beginCard("##b", nullptr);
        for (int i = 0; i < 4; ++i)
            ImGui::TextUnformatted("four");
        endTile();
        second = ImGui::GetItemRectSize().y;
    };
    for (int frame = 0; frame < 3; ++frame)
        ui.frame(draw);
    EXPECT_EQ(first, 36 + fontSize);
    EXPECT_EQ(second, 36 + 4 * fontSize + 3 * 9);
}

gpu::GpuInfo gpuNamed(const char* name, std::int32_t type) {
    gpu::GpuInfo g;
    g.name = name;
    g.type = type;
    g.vendor = gpu::GpuVendor::Software;
    g.driverName = "%x%x";
    g.driverVersion = "%n";
    return g;
}

TEST(GpusPage, ShowsEveryGpuAndOutsideTextsAsTheyAre) {
    HeadlessUi ui;
    const std::vector<gpu::GpuInfo> gpus = {
        gpuNamed("%s%s%s%n (driver)", gpu::GpuType::Cpu),
        gpuNamed("Second GPU", gpu::GpuType::Discrete),
    };
    std::string shown;
    for (int frame = 0; frame < 3; ++frame)
        shown = ui.frame([&] { drawGpusPage(gpus, ""); });
    for (const char* text :
         {"GPUs", "2 GPUs found.", "%s%s%s%n", "Second GPU", "%x%x %n", "Software", "CPU",
          "Discrete", "Frame gen", "Dual-GPU", "How dual-GPU frame generation works"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << " in:\n" << shown;
    EXPECT_EQ(shown.find("(driver)"), std::string::npos);
}

TEST(GpusPage, NoGpuShowsTheEnumerationError) {
    HeadlessUi ui;
    const std::string shown = ui.frame([] { drawGpusPage({}, "vkCreateInstance failed (-9)"); });
    EXPECT_NE(shown.find("No Vulkan GPU found: vkCreateInstance failed (-9)"), std::string::npos)
        << shown;
}

// Clicks at x along the navigation row: press in one frame, release in the next.
std::vector<int> pagesClickedAlongTheHeader(HeadlessUi& ui) {
    std::vector<int> visited;
    int page = 0;
    for (float x = 0; x < 800; x += 8) {
        for (bool down : {true, false}) {
            ui.mouse(ImVec2(x, 13 + 15), down);
            ui.frame([&] {
                if (const std::optional<int> clicked = drawHeader(page)) page = *clicked;
            });
        }
        if (visited.empty() || visited.back() != page) visited.push_back(page);
    }
    return visited;
}

TEST(Header, ClickingAlongTheBandVisitsThePagesInOrder) {
    HeadlessUi ui;
    EXPECT_EQ(pagesClickedAlongTheHeader(ui), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Header, LeavesTheCursorUnderTheBand) {
    for (float scale : {1.0f, 1.5f}) {
        HeadlessUi ui(scale);
        ImVec2 cursor;
        const std::string shown = ui.frame([&] {
            drawHeader(0);
            cursor = ImGui::GetCursorScreenPos();
        });
        EXPECT_EQ(cursor.x, 0.0f);
        EXPECT_EQ(cursor.y, std::floor(62 * scale));
        // The navigation and the badge are drawn, not laid out as text items.
        for (const char* text : {"Kestrelune", "v0.1.1"})
            EXPECT_NE(shown.find(text), std::string::npos) << text;
    }
}

// A button pressed at its centre: down in one frame, up in the next.
template <class Draw>
bool pressAt(HeadlessUi& ui, ImVec2 at, Draw draw) {
    bool pressed = false;
    for (bool down : {true, false}) {
        ui.mouse(at, down);
        ui.frame([&] { pressed = draw() || pressed; });
    }
    return pressed;
}

TEST(Buttons, DisabledNeverPressesAndSuffixesKeepIdentity) {
    HeadlessUi ui;
    // Two buttons with the same shown text, one above the other.
    ImVec2 firstMin, firstMax;
    ui.frame([&] {
        bool hovered = false, held = false;
        pressableItem("Go##first", firstMin, firstMax, hovered, held, true, 16);
    });
    const ImVec2 centre((firstMin.x + firstMax.x) / 2, (firstMin.y + firstMax.y) / 2);

    int firstPresses = 0, secondPresses = 0;
    EXPECT_TRUE(pressAt(ui, centre, [&] {
        const bool first = secondaryButton("Go##first", true);
        const bool second = secondaryButton("Go##second", true);
        firstPresses += first;
        secondPresses += second;
        return first;
    }));
    EXPECT_EQ(firstPresses, 1);
    EXPECT_EQ(secondPresses, 0);

    EXPECT_FALSE(pressAt(ui, centre, [] { return primaryButton("Go##first", false); }));
    bool hovered = true, held = true;
    ui.mouse(centre, false);
    ui.frame([&] {
        ImVec2 min, max;
        pressableItem("Go##first", min, max, hovered, held, false, 18);
    });
    EXPECT_FALSE(hovered);
    EXPECT_FALSE(held);
}

TEST(Slider, OutOfRangeValueIsKeptUntilTheFirstDrag) {
    HeadlessUi ui;
    int value = 150;  // above the range
    bool changed = false;
    const auto draw = [&] {
        changed = intSlider("##fps", &value, 0, 120, "%d fps", 400) || changed;
    };
    ui.frame(draw);
    EXPECT_EQ(value, 150);
    EXPECT_FALSE(changed);

    // The track ends 74 + 9 pixels before the box's right edge.
    const float y = ImGui::GetStyle().WindowPadding.y + ImGui::GetFrameHeight() / 2;
    ui.mouse(ImVec2(400 - 74 - 9, y), true);
    ui.frame(draw);
    EXPECT_TRUE(changed);
    EXPECT_EQ(value, 120);
    ui.mouse(ImVec2(0, y), true);  // dragged past the left end
    ui.frame(draw);
    EXPECT_EQ(value, 0);
    ui.mouse(ImVec2(-1, -1), false);
    ui.frame(draw);

    // In the library's disabled state a press changes nothing.
    changed = false;
    const auto disabled = [&] {
        ImGui::BeginDisabled();
        changed = intSlider("##fps", &value, 0, 120, "%d fps", 400) || changed;
        ImGui::EndDisabled();
    };
    ui.mouse(ImVec2(200, y), true);
    ui.frame(disabled);
    ui.frame(disabled);
    EXPECT_FALSE(changed);
    EXPECT_EQ(value, 0);
}

TEST(CheckBox, ClickTogglesTheValue) {
    HeadlessUi ui;
    bool value = false;
    int clicks = 0;
    const auto draw = [&] { clicks += checkBox("Enable##x", &value); };
    const ImVec2 inside(5, 5 + ImGui::GetFrameHeight() * 0.36f);
    ui.frame(draw);  // the pointer finds only windows that exist
    pressAt(ui, inside, [&] {
        draw();
        return false;
    });
    EXPECT_TRUE(value);
    pressAt(ui, inside, [&] {
        draw();
        return false;
    });
    EXPECT_FALSE(value);
    EXPECT_EQ(clicks, 2);
}

// The alpha bytes of the vertices `draw` adds to the current window's list.
template <class Draw>
std::set<unsigned> alphasDrawnBy(Draw draw) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int first = list->VtxBuffer.Size;
    draw();
    std::set<unsigned> alphas;
    for (int i = first; i < list->VtxBuffer.Size; ++i)
        alphas.insert(list->VtxBuffer[i].col >> 24);
    return alphas;
}

TEST(DisabledWidgets, EveryColourTheyDrawTakesTheDisabledAlpha) {
    // Anti-aliased fringes fade to alpha 0; every other vertex carries the
    // widget's alpha. The slider's fill and the ticked box are gradients over
    // a plain base, so the base's alpha is what they show.
    for (float scale : {1.0f, 2.0f}) {
        HeadlessUi ui(scale);
        int value = 60;
        bool on = true;
        bool off = false;
        for (bool disabled : {false, true}) {
            std::set<unsigned> slider, ticked, unticked;
            ui.frame([&] {
                ImGui::BeginDisabled(disabled);
                slider = alphasDrawnBy([&] { intSlider("##v", &value, 0, 120, "%d fps", 400); });
                ticked = alphasDrawnBy([&] { checkBox("On##a", &on); });
                unticked = alphasDrawnBy([&] { checkBox("Off##b", &off); });
                ImGui::EndDisabled();
            });
            const std::set<unsigned> expected = {0u, disabled ? 0x72u : 0xFFu};
            EXPECT_EQ(slider, expected) << scale << " disabled " << disabled;
            EXPECT_EQ(ticked, expected) << scale << " disabled " << disabled;
            EXPECT_EQ(unticked, expected) << scale << " disabled " << disabled;
        }
    }
}

}  // namespace
}  // namespace kestrelune::ui
