// Widgets, cards and pages drawn frame by frame without a GPU: what they lay
// out, what they show and how they answer the pointer.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <set>
#include <string>
#include <vector>

#include "app/pages/footer.h"
#include "app/pages/gpus_page.h"
#include "app/pages/header.h"
#include "app/ui/cards.h"
#include "app/ui/fitted_text.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"
#include "tests/app/headless_ui.h"

namespace kestrelune::ui {
namespace {

using test::HeadlessUi;

// The same checks run at scale 1 and 2.
TEST(Cards, HeightFollowsTheContentAfterTheFirstFrames) {
    for (float scale : {1.0f, 2.0f}) {
        HeadlessUi ui(scale);
        int lines = 3;
        float cardHeight = 0;
        // GetItemRectSize right after endTile reads the size of the whole card.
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
        // Three frames are drawn before measuring, since the card reaches its content height only
        // after the first frames.
        for (int frame = 0; frame < 3; ++frame)
            ui.frame(draw);
        EXPECT_EQ(cardHeight, expected()) << scale;

        lines = 7;  // the card grows with its content from the next frame on
        // Two frames after each change let the card follow the new line count before it is
        // measured.
        ui.frame(draw);
        ui.frame(draw);
        EXPECT_EQ(cardHeight, expected()) << scale;
        // Shrinking must be followed as well as growing.
        lines = 1;
        ui.frame(draw);
        ui.frame(draw);
        EXPECT_EQ(cardHeight, expected()) << scale;
    }
}

// Each card keeps its height under its own ID, so the four-line card must not take the one-line
// card's height.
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
    // No title, so only the text lines count: 36 of padding plus one line, and below, four lines
    // with three gaps of 9.
    EXPECT_EQ(first, 36 + fontSize);
    EXPECT_EQ(second, 36 + 4 * fontSize + 3 * 9);
}

// Builds a software-vendor GPU whose driver fields are printf conversion markers, which the page
// must show as plain text.
gpu::GpuInfo gpuNamed(const char* name, std::int32_t type) {
    gpu::GpuInfo g;
    g.name = name;
    g.type = type;
    g.vendor = gpu::GpuVendor::Software;
    g.driverName = "%x%x";
    g.driverVersion = "%n";
    return g;
}

// The first name loses its trailing "(driver)" suffix, and the driver name and version are shown
// joined by one space as "%x%x %n".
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

// With no GPUs, the hint carries the enumeration error after its fixed prefix.
TEST(GpusPage, NoGpuShowsTheEnumerationError) {
    HeadlessUi ui;
    const std::string shown = ui.frame([] { drawGpusPage({}, "vkCreateInstance failed (-9)"); });
    EXPECT_NE(shown.find("No Vulkan GPU found: vkCreateInstance failed (-9)"), std::string::npos)
        << shown;
}

// Clicks at x along the navigation row: press in one frame, release in the next.
std::vector<int> pagesClickedAlongTheHeader(HeadlessUi& ui) {
    // The page starts at 0 and follows each click; x steps by 8 from 0 to 792 at y = 28, and a
    // page is recorded only when it differs from the last one, leaving the distinct pages in the
    // order met.
    std::vector<int> visited;
    int page = 0;
    for (float x = 0; x < 800; x += 8) {
        for (bool down : {true, false}) {
            // A press in one frame and a release in the next make one click.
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
    // Each page appears exactly once, in order, with no return to an earlier one.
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
        // The band is 62 pixels high times the scale, floored: at 1.5 the cursor lands at y = 93.
        EXPECT_EQ(cursor.y, std::floor(62 * scale));
        // The navigation and the badge are drawn, not laid out as text items.
        for (const char* text : {"Kestrelune", "v0.1.1"})
            EXPECT_NE(shown.find(text), std::string::npos) << text;
    }
}

// A button pressed at its centre: down in one frame, up in the next.
template <class Draw>
bool pressAt(HeadlessUi& ui, ImVec2 at, Draw draw) {
    // The OR keeps a press reported in either frame, and draw still runs in both.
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
    // One frame with pressableItem alone, only to learn the rectangle the first button occupies.
    ui.frame([&] {
        bool hovered = false, held = false;
        pressableItem("Go##first", firstMin, firstMax, hovered, held, true, 16);
    });
    // Centre of that rectangle, where every press below lands.
    const ImVec2 centre((firstMin.x + firstMax.x) / 2, (firstMin.y + firstMax.y) / 2);

    int firstPresses = 0, secondPresses = 0;
    // Both buttons show "Go", but their IDs after ## differ, so only the first, which sits at the
    // pressed point, takes the click.
    EXPECT_TRUE(pressAt(ui, centre, [&] {
        const bool first = secondaryButton("Go##first", true);
        const bool second = secondaryButton("Go##second", true);
        firstPresses += first;
        secondPresses += second;
        return first;
    }));
    EXPECT_EQ(firstPresses, 1);
    EXPECT_EQ(secondPresses, 0);

    // With the second argument false the primary button reports no press for a full press and
    // release at its centre.
    EXPECT_FALSE(pressAt(ui, centre, [] { return primaryButton("Go##first", false); }));
    // hovered and held start true, so the checks show pressableItem clears both when the item is
    // disabled, even under the pointer.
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
        // The slider box is 400 wide.
        changed = intSlider("##fps", &value, 0, 120, "%d fps", 400) || changed;
    };
    // Drawing alone neither clamps the out-of-range value nor reports a change.
    ui.frame(draw);
    EXPECT_EQ(value, 150);
    EXPECT_FALSE(changed);

    // The track ends 74 + 9 pixels before the box's right edge.
    const float y = ImGui::GetStyle().WindowPadding.y + ImGui::GetFrameHeight() / 2;
    // Pressing at x = 317, the track's right end, gives the maximum 120 and reports a change.
    ui.mouse(ImVec2(400 - 74 - 9, y), true);
    ui.frame(draw);
    EXPECT_TRUE(changed);
    EXPECT_EQ(value, 120);
    ui.mouse(ImVec2(0, y), true);  // dragged past the left end
    ui.frame(draw);
    EXPECT_EQ(value, 0);
    // Releasing away from the widget ends the drag, so the disabled part begins with a fresh
    // press.
    ui.mouse(ImVec2(-1, -1), false);
    ui.frame(draw);

    // In the library's disabled state a press changes nothing.
    changed = false;
    // Two frames with the button held at x = 200 inside the library's disabled block leave the
    // value at 0 and report no change.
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
    // A point near the box's left edge, inside the check box.
    const ImVec2 inside(5, 5 + ImGui::GetFrameHeight() * 0.36f);
    ui.frame(draw);  // the pointer finds only windows that exist
    // Each full click toggles the value once; checkBox returns true once per click, giving exactly
    // 2 for two clicks.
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
    // Records the vertex count before draw, then collects the top byte of each new vertex colour,
    // which is alpha in the library's default packed colour.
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
        // The same frame draws all three widgets, first enabled and then disabled.
        for (bool disabled : {false, true}) {
            std::set<unsigned> slider, ticked, unticked;
            ui.frame([&] {
                ImGui::BeginDisabled(disabled);
                slider = alphasDrawnBy([&] { intSlider("##v", &value, 0, 120, "%d fps", 400); });
                ticked = alphasDrawnBy([&] { checkBox("On##a", &on); });
                unticked = alphasDrawnBy([&] { checkBox("Off##b", &off); });
                ImGui::EndDisabled();
            });
            // Only two alphas may appear: 0 on the fringes and either full 0xFF or the disabled
            // 0x72.
            const std::set<unsigned> expected = {0u, disabled ? 0x72u : 0xFFu};
            EXPECT_EQ(slider, expected) << scale << " disabled " << disabled;
            EXPECT_EQ(ticked, expected) << scale << " disabled " << disabled;
            EXPECT_EQ(unticked, expected) << scale << " disabled " << disabled;
        }
    }
}

TEST(FittedText, WholeWhenItFitsElseWholeCharactersAndAnEllipsis) {
    HeadlessUi ui;
    ui.frame([] {
        // The width is that of the 20-character prefix, so the first two cases fit and the third
        // does not.
        const float width = ImGui::CalcTextSize("Auto (match the game").x;
        const struct {
            const char* text;
            const char* shown;
            bool cut;
        } cases[] = {
            {"Auto", "Auto", false},
            {"Auto (match the game", "Auto (match the game", false},
            {"Auto (match the game, else Default)", nullptr, true},
            // A cut lands between characters, blanks before the mark go.
            {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
             "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
             nullptr, true},
            {"Auto                                                  x", "Auto\u2026", true},
            // Only the first line is shown, marked as cut.
            {"[error] one\n --> two", "[error] one\u2026", true},
        };
        for (const auto& c : cases) {
            const FittedText fitted = fitText(c.text, width);
            EXPECT_EQ(fitted.cut, c.cut) << c.text;
            if (c.shown) {
                EXPECT_EQ(fitted.shown, c.shown) << c.text;
            }
            // The result, ellipsis included, never exceeds the width.
            EXPECT_LE(ImGui::CalcTextSize(fitted.shown.c_str()).x, width) << c.text;
            if (!c.cut) continue;
            // U+2026 is three bytes in UTF-8, so a cut result is at least three bytes long, and
            // what precedes it must be a byte prefix of the input.
            ASSERT_GE(fitted.shown.size(), 3u);
            EXPECT_EQ(fitted.shown.substr(fitted.shown.size() - 3), "\u2026") << c.text;
            const std::string kept = fitted.shown.substr(0, fitted.shown.size() - 3);
            EXPECT_EQ(std::string(c.text).rfind(kept, 0), 0u) << c.text;
            // "é" is two bytes: no lead byte is left without its second.
            EXPECT_TRUE(kept.empty() || static_cast<unsigned char>(kept.back()) != 0xC3) << c.text;
        }
        // At zero width the result is the ellipsis alone, although even that is wider than the
        // width.
        EXPECT_EQ(fitText("Auto (match the game, else Default)", 0).shown, "\u2026");
    });
}

// The size of the tooltip the last frame showed, (0, 0) for none.
ImVec2 tooltipSize() {
    // Searches the library's internal window list for the first tooltip window that is active and
    // not hidden.
    for (ImGuiWindow* w : GImGui->Windows)
        if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active && !w->Hidden) return w->Size;
    return ImVec2(0, 0);
}

// The size of `text` in a tooltip that holds all of it, wrapped to the
// display's width.
ImVec2 wrappedSize(const std::string& text) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Room is the display width less the safe-area padding on both sides; the wrapped text plus
    // window padding on both sides gives the expected tooltip size.
    const float room = ImGui::GetIO().DisplaySize.x - 2 * style.DisplaySafeAreaPadding.x;
    const ImVec2 size = ImGui::CalcTextSize(text.c_str(), nullptr, false, room);
    return ImVec2(size.x + 2 * style.WindowPadding.x, size.y + 2 * style.WindowPadding.y);
}

void expectSameSize(ImVec2 shown, ImVec2 expected, float scale) {
    // Sizes must match exactly, not approximately.
    EXPECT_EQ(shown.x, expected.x) << scale;
    EXPECT_EQ(shown.y, expected.y) << scale;
}

TEST(FittedCombo, ACutPreviewEndsInAnEllipsisAndShowsWholeWhenHovered) {
    for (float scale : {1.0f, 2.0f}) {
        HeadlessUi ui(scale);
        const std::string whole = "Auto (match the game, else Default)";
        ImVec2 min, max;
        const auto draw = [&] {
            // The combo gets the whole text but previews a version fitted into 250 scaled pixels.
            if (beginFittedCombo("##profile", whole.c_str(), 250 * scale)) ImGui::EndCombo();
            min = ImGui::GetItemRectMin();
            max = ImGui::GetItemRectMax();
        };
        const std::string resting = ui.frame(draw);
        EXPECT_EQ(resting.find(whole), std::string::npos) << resting;
        EXPECT_NE(resting.find("Auto (match the game, else\u2026"), std::string::npos) << resting;
        // Hovering 20 pixels inside the combo without a click; two frames pass before the tooltip
        // is measured.
        ui.mouse(ImVec2(min.x + 20, (min.y + max.y) / 2), false);
        ui.frame(draw);
        ui.frame(draw);
        expectSameSize(tooltipSize(), wrappedSize(whole), scale);
    }
}

// The vertices drawn in `colour` by the last frame's test window.
std::vector<ImVec2> verticesIn(ImU32 colour) {
    std::vector<ImVec2> found;
    // Relies on the headless window being named "##test"; returns the positions of vertices whose
    // packed colour equals the given one exactly.
    const ImDrawList* list = ImGui::FindWindowByName("##test")->DrawList;
    for (const ImDrawVert& v : list->VtxBuffer)
        if (v.col == colour) found.push_back(v.pos);
    return found;
}

TEST(Footer, EachTextKeepsToOneLineOfItsHalfAndShowsWholeWhenHovered) {
    // The left path is far wider than half the band, and the right error spans several lines; the
    // final true marks the right text as an error.
    const FooterTexts texts = {
        "Config: ~/" + std::string(120, 'c') + "/config.toml",
        "Save failed: [error] toml::parse_key_value_pair: missing value after the key, and more "
        "words than the half of the band holds\n --> config.toml\n 3 | name =",
        true};
    for (float scale : {1.0f, 2.0f}) {
        HeadlessUi ui(scale);
        const auto draw = [&] { drawConfigStatus(texts); };
        ui.frame(draw);
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        const float top = display.y - ImGui::GetFrameHeight();
        // The vertices in the two colours taken as the left and right texts; both must be present.
        const std::vector<ImVec2> left = verticesIn(0xFF9E765F);
        const std::vector<ImVec2> right = verticesIn(0xFFA5A5FC);
        ASSERT_FALSE(left.empty());
        ASSERT_FALSE(right.empty());
        // Left text stays in the left half, and right text in the right half; both stay within the
        // bottom band one frame height tall.
        for (const ImVec2& v : left) {
            EXPECT_LE(v.x, display.x / 2) << scale;
            EXPECT_GE(v.y, top) << scale;
        }
        for (const ImVec2& v : right) {
            EXPECT_GE(v.x, display.x / 2) << scale;
            EXPECT_LE(v.x, display.x) << scale;
            EXPECT_GE(v.y, top) << scale;
            EXPECT_LE(v.y, display.y) << scale;
        }

        // Hovering 40 scaled pixels in from the right and then from the left must show each text
        // whole in its own tooltip.
        ui.mouse(ImVec2(display.x - 40 * scale, display.y - ImGui::GetFrameHeight() / 2), false);
        ui.frame(draw);
        ui.frame(draw);
        expectSameSize(tooltipSize(), wrappedSize(texts.right), scale);
        ui.mouse(ImVec2(40 * scale, display.y - ImGui::GetFrameHeight() / 2), false);
        ui.frame(draw);
        ui.frame(draw);
        expectSameSize(tooltipSize(), wrappedSize(texts.left), scale);
    }
}

}  // namespace
}  // namespace kestrelune::ui
