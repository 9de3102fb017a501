/*
 * Draws the Home page as four stacked parts from a read-only AppState: the hero card with the
 * profile, countdown and Start controls, the running games table, three status tiles and the
 * how-it-works card. Every control writes only into one HomeActions value. drawHomePage returns
 * that value, and AppState::drawHomePage hands it to applyHomeActions once the whole page is
 * drawn, so nothing in the state changes while the frame is being laid out. The home_texts
 * functions choose which texts, badge levels and colours appear; this file lays them out, measures
 * them and fits them to the room they get.
 */
#include "app/pages/home_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/pages/home_texts.h"
#include "app/state/app_state.h"
#include "app/ui/cards.h"
#include "app/ui/colours.h"
#include "app/ui/fitted_text.h"
#include "app/ui/imgui_compat.h"
#include "app/ui/theme.h"
#include "app/ui/widgets.h"

namespace kestrelune::ui {

namespace {

// The label shown for the stored profile value "auto", both as the closed combo's preview and as
// the first entry of its list.
constexpr const char* kAutoProfile = "Auto (match the game, else Default)";
// The background colour that tile() passes to beginTile for each of the three status tiles.
constexpr ImU32 kTileBg = 0xFF311B0F;

// The card's look drawn under its content, once its size is known.
void drawHeroBackground() {
    const float s = uiScale;
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    const ImVec2 max(min.x + size.x, min.y + size.y);
    // The window clips inside its padding; the card's look reaches its edge.
    list->PushClipRect(min, max);
    // Records where the rectangle's vertices start, so the gradient below recolours only those
    // vertices and keeps the fill's alpha.
    const int first = list->VtxBuffer.Size;
    list->AddRectFilled(min, max, colours::kWhite, 22.0f * s);
    ImGui::ShadeVertsLinearColorGradientKeepAlpha(list, first, list->VtxBuffer.Size, min, max,
                                                  0xFF4A2910, 0xFF352A0B);
    // The outline is added after the shading, so it keeps its own flat colour.
    list->AddRect(min, max, 0xFF5F3A1F, 22.0f * s, 0, 1.0f);
    list->PopClipRect();
}

void profileCombo(const AppState& state, HomeActions& actions) {
    const float s = uiScale;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Profile");
    ImGui::SameLine();
    // Only "auto" is shown with the longer kAutoProfile label; any other stored value, even a name
    // not in the games list, is previewed as it is.
    const bool isAuto = state.hookProfile == "auto";
    // Returns early while the popup is closed, so EndCombo below runs only after a successful
    // begin.
    if (!beginFittedCombo("##profile", isAuto ? kAutoProfile : state.hookProfile.c_str(),
                          250.0f * s))
        return;
    if (ImGui::Selectable(kAutoProfile, isAuto)) actions.hookProfile = "auto";
    if (ImGui::Selectable("Default", state.hookProfile == "Default"))
        actions.hookProfile = "Default";
    // The list keeps the width its fixed entries give it: a longer profile
    // name is shortened to that width and shown whole as a tooltip.
    const float room = ImGui::GetContentRegionAvail().x;
    // Selection compares the full name, not the shortened text, and a click reports the full name.
    for (std::size_t i = 0; i < state.config.games.size(); ++i) {
        const std::string& name = state.config.games[i].name;
        const FittedText fitted = fitText(name, room);
        // IDs come from the index rather than the name, so two games whose names shorten to the
        // same text still get distinct selectables.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(fitted.shown.c_str(), state.hookProfile == name))
            actions.hookProfile = name;
        if (fitted.cut && ImGui::IsItemHovered()) tooltip(name.c_str());
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void countdownField(const AppState& state, HomeActions& actions) {
    ImGui::SameLine();
    ImGui::TextUnformatted("Countdown");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110.0f * uiScale);
    // The local copy is reset from the config each frame; only a frame in which InputInt reports
    // an edit sets actions.hookDelay. The step is 1 and the fast step 5.
    int delay = state.config.hookDelay;
    if (ImGui::InputInt("##delay", &delay, 1, 5)) actions.hookDelay = delay;
    ImGui::SameLine();
    ImGui::TextUnformatted("s");
}

void textColumn(const AppState& state, HomeActions& actions, float columnRight) {
    const float s = uiScale;
    ImGui::BeginGroup();
    // Text wraps at columnRight, which heroCard sets 30·s short of the Start control's column, so
    // long texts and the status never run under the orb.
    ImGui::PushTextWrapPos(columnRight);
    compat::pushFont(boldFont, std::roundf(30.0f * s));
    ImGui::TextUnformatted("Make a game smoother");
    compat::popFont();
    compat::pushFont(regularFont, std::roundf(16.0f * s));
    ImGui::PushStyleColor(ImGuiCol_Text, 0xFFE4C6B4);
    ImGui::TextWrapped("%s",
                       "Press Start, then click the game's window. When the countdown ends, "
                       "Quorvane Motion starts generating frames in that game.");
    ImGui::PopStyleColor();
    compat::popFont();
    ImGui::Dummy(ImVec2(0.0f, 2.0f * s));
    profileCombo(state, actions);
    countdownField(state, actions);
    // An empty status draws nothing; statusIsError picks the error colour over the title colour.
    if (!state.status.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, state.statusIsError ? 0xFFA5A5FC : colours::kTitle);
        ImGui::TextWrapped("%s", state.status.c_str());
        ImGui::PopStyleColor();
    }
    // A non-empty hint from heroLayerHint is the only case that shows the set-up button; the added
    // sentence follows the hint.
    const std::string hint = heroLayerHint(state.layer);
    if (!hint.empty()) {
        hintText((hint + " Games started after setup can be hooked.").c_str());
        if (primaryButton("Set up click to hook", true)) actions.setUpClickToHook = true;
    }
    // Pops in reverse order of the pushes at the top. The group is closed last so heroCard can
    // read the whole column's size.
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

// The round Start control: starts, shows and cancels the countdown. It is
// lowered by `drop` inside the line it takes, so that it sits centred
// against a taller text column without making the card taller.
bool startControl(const AppState& state, float drop) {
    const float s = uiScale;
    const float side = 160.0f * s;
    const float r = 80.0f * s;
    char label[32];
    // While probing the label is "...", a positive countdown shows its number, and otherwise
    // "Start". Because the whole string is hashed by GetID, the item's ID follows the label.
    if (state.probing)
        std::snprintf(label, sizeof label, "...##orb");
    else if (state.countdown > 0)
        std::snprintf(label, sizeof label, "%d##orb", state.countdown);
    else
        std::snprintf(label, sizeof label, "Start##orb");

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The box is built from the window cursor so it can be offset by drop, while ItemSize reserves
    // only side × side. For example, a 220 px column gives drop 30, and the box spans 30 to 190
    // inside the 220 px line.
    const ImVec2 min(window->DC.CursorPos.x, window->DC.CursorPos.y + drop);
    const ImRect box(min, ImVec2(min.x + side, min.y + side));
    const ImGuiID id = window->GetID(label);
    ImGui::ItemSize(ImVec2(side, side));
    // When ItemAdd rejects the item, nothing is drawn and no press is reported.
    if (!ImGui::ItemAdd(box, id)) return false;
    const ImVec2 c(min.x + r, min.y + r);
    ImDrawList* list = ImGui::GetWindowDrawList();
    bool pressed = false;
    // ButtonBehavior is not called while probing, so the control can't be hovered or pressed then
    // and pressed stays false.
    if (state.probing) {
        list->AddCircleFilled(c, r, 0xFF4A2C1C, 96);
    } else {
        bool hovered = false, held = false;
        pressed = ImGui::ButtonBehavior(box, id, &hovered, &held, 0);
        if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // Four glow rings, each 3·s wider than the next. The widest is drawn first with kGlow[0]
        // and the smaller ones over it with later entries, so the layers stack up toward the orb.
        static constexpr ImU32 kGlow[] = {0x06EED322, 0x0CEED322, 0x12EED322, 0x18EED322};
        for (int i = 4; i >= 1; --i)
            list->AddCircleFilled(c, r + static_cast<float>(i) * 3.0f * s, kGlow[4 - i], 96);
        // Hovering switches both gradient colours of the body and the highlight's colour.
        drawGradientCircle(list, c, r, hovered ? 0xFFFCF3A5 : 0xFFF9E867,
                           hovered ? 0xFF99D334 : 0xFF81B910);
        // A smaller circle, 0.42·r across, up and to the left of the centre, laid over the body as
        // a highlight.
        list->AddCircleFilled(ImVec2(c.x - 0.28f * r, c.y - 0.32f * r), 0.42f * r,
                              hovered ? 0x28FFFFFF : 0x1CFFFFFF, 64);
    }
    compat::pushFont(boldFont, std::roundf(24.0f * s));
    // The label is centred in the whole lowered box and drawn in the muted colour while probing.
    drawCenteredText(label, state.probing ? colours::kMutedText : colours::kDarkLabel, box.Min,
                     box.Max);
    compat::popFont();
    return pressed;
}

void heroCard(const AppState& state, HomeActions& actions) {
    const float s = uiScale;
    // The child's own background and border colours are cleared; the card's look comes only from
    // drawHeroBackground.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0x00000000u);
    ImGui::PushStyleColor(ImGuiCol_Border, 0x00000000u);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(34.0f * s, 30.0f * s));
    // A zero size with AutoResizeY makes the card take the full width and grow to its content's
    // height.
    compat::beginChild("##hero", ImVec2(0.0f, 0.0f),
                       compat::ChildFlagsBorders | compat::ChildFlagsAlwaysUseWindowPadding |
                           compat::ChildFlagsAutoResizeY);
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The background goes into channel 0 and all content into channel 1. After ChannelsMerge the
    // background lies under the content even though it is drawn first.
    list->ChannelsSplit(2);
    list->ChannelsSetCurrent(0);
    drawHeroBackground();
    list->ChannelsSetCurrent(1);

    const float columnStart = ImGui::GetCursorPosX();
    const float available = ImGui::GetContentRegionAvail().x;
    const float side = 160.0f * s;
    // The text column's wrap edge is side plus 30·s short of the content region's right edge.
    textColumn(state, actions, columnStart + available - side - 30.0f * s);
    // textColumn ends with EndGroup, so the last item is the whole column and this is the group's
    // height.
    const float columnHeight = ImGui::GetItemRectSize().y;
    // Puts the Start control on the same line, flush with the right edge of the content region.
    ImGui::SameLine(columnStart + available - side);
    // Centres the control against a taller column. At s = 1, a 220 px column gives (220 − 160) / 2
    // = 30; a shorter column gives 0.
    const float drop = columnHeight > side ? (columnHeight - side) * 0.5f : 0.0f;
    if (startControl(state, drop)) actions.startPressed = true;

    list->ChannelsMerge();
    compat::endChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
}

void tooltipOnHover(const char* text) {
    if (compat::itemHoveredShortDelay()) tooltip(text);
}

float textWidth(const std::string& text) {
    // Measures in the current font, passing the end pointer so the whole string is measured.
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// How wide the State texts may be: the other columns take all they need
// first, so that the buttons keep their size and the FPS figures their room,
// and the Program and State texts share what is left.
float stateTextWidth(const std::vector<hook::HookStatus>& running,
                     const std::vector<RunningCells>& cells) {
    // Each column starts at its header's width, so narrow content never shrinks a column below its
    // header.
    float pid = textWidth("PID"), size = textWidth("Size"), fps = textWidth("FPS"), button = 0;
    float program = textWidth("Program"), state = textWidth("State");
    for (std::size_t i = 0; i < running.size(); ++i) {
        const hook::HookStatus& entry = running[i];
        // cells is indexed in step with running, so it must hold one entry per running game, as
        // runningCard builds it.
        pid = std::max(pid, textWidth(std::to_string(entry.pid)));
        size = std::max(size, textWidth(cells[i].size));
        fps = std::max(fps, textWidth(cells[i].fps));
        // The action column takes the widest button any row shows: Unhook for active games and
        // Hook otherwise.
        button =
            std::max(button, entry.active ? darkButtonWidth("Unhook") : primaryButtonWidth("Hook"));
        program = std::max(program, textWidth(entry.process));
        state = std::max(state, textWidth(cells[i].state));
    }
    // Each of the six columns has the cell padding on both sides.
    const float padding = 6 * 2 * ImGui::GetStyle().CellPadding.x;
    // At 600 px available with 4 px cell padding (48 px in all), PID 40, Size 70, FPS 60 and
    // button 80 leave 302 px for Program and State. A negative room ends as width 0.
    const float room = ImGui::GetContentRegionAvail().x - padding - pid - size - fps - button;
    return runningStateWidth(room, program, state);
}

// `text` fitted to `width` in `colour`, with the whole text and the game's
// note as the tooltip.
void fittedCell(const std::string& text, float width, ImU32 colour, const std::string& note) {
    const FittedText fitted = fitText(text, width);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(fitted.shown.c_str());
    ImGui::PopStyleColor();
    // When the text fits and the game has no note the tip is empty, and no tooltip is set.
    const std::string tip = runningCellTooltip(text, fitted.cut, note);
    if (!tip.empty()) tooltipOnHover(tip.c_str());
}

void runningCard(const AppState& state, HomeActions& actions) {
    beginCard("##running", "Running games");
    // With no running games only the hint is shown; endTile still closes the card that beginCard
    // opened.
    if (state.running.empty()) {
        hintText(
            "No games with Kestrelune are running yet. Vulkan, DXVK and VKD3D-Proton games pick it "
            "up when they start, once click to hook is set up.");
        endTile();
        return;
    }
    // All rows' cells are built before the table so stateTextWidth can measure every row before
    // any row is drawn.
    std::vector<RunningCells> rows;
    for (const hook::HookStatus& entry : state.running)
        rows.push_back(runningCells(entry));
    const float stateWidth = stateTextWidth(state.running, rows);
    // FixedFit sizes the five fixed columns to their content; only Program stretches into what
    // they leave.
    if (ImGui::BeginTable(
            "##run", 6,
            ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_PadOuterX)) {
        ImGui::TableSetupColumn("Program", ImGuiTableColumnFlags_WidthStretch);
        for (const char* name : {"PID", "Size", "State", "FPS", ""})
            ImGui::TableSetupColumn(name);
        ImGui::TableHeadersRow();
        for (std::size_t i = 0; i < state.running.size(); ++i) {
            const hook::HookStatus& entry = state.running[i];
            const RunningCells& cells = rows[i];
            // The PID scopes each row's IDs, so each row's Hook or Unhook button is its own item.
            ImGui::PushID(entry.pid);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::AlignTextToFramePadding();
            // Program is fitted to whatever width the stretch column got this frame.
            fittedCell(entry.process, ImGui::GetContentRegionAvail().x,
                       ImGui::GetColorU32(ImGuiCol_Text), entry.note);
            ImGui::TableNextColumn();
            ImGui::Text("%d", entry.pid);
            ImGui::TableNextColumn();
            // An unknown size (width 0) shows a dimmed dash instead of the plain "-" from
            // runningCells.
            if (entry.width != 0)
                ImGui::TextUnformatted(cells.size.c_str());
            else
                ImGui::TextDisabled("-");
            ImGui::TableNextColumn();
            // All State texts share the width from stateTextWidth, which leaves Program its share
            // of the room.
            fittedCell(cells.state, stateWidth, cells.stateColour, entry.note);
            ImGui::TableNextColumn();
            // runningCells sets "-" exactly when there is no rate to show, and that case is drawn
            // dimmed without a tooltip.
            if (cells.fps != "-") {
                ImGui::TextUnformatted(cells.fps.c_str());
                tooltipOnHover(
                    "Game frames per second -> frames shown, including generated frames");
            } else {
                ImGui::TextDisabled("-");
            }
            ImGui::TableNextColumn();
            const bool pressed = entry.active ? pillButton("Unhook") : primaryButton("Hook", true);
            // Asks for the opposite of the game's current state; one toggle is carried per frame.
            if (pressed) actions.toggle = HookToggle{entry.pid, !entry.active};
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    endTile();
}

void tile(const char* id, const char* title, const TileTexts& texts, bool& buttonPressed) {
    // Each tile uses the shared tile background. Its badge, hints and optional button come from
    // the home_texts tile builders.
    beginTile(id, title, kTileBg, 18.0f, 0.0f);
    statusBadge(texts.badge.c_str(), texts.level);
    for (const std::string& line : texts.hints)
        hintText(line.c_str());
    // An empty button text draws no button; a press only sets the flag and never clears it.
    if (!texts.button.empty() && primaryButton(texts.button.c_str(), true)) buttonPressed = true;
    endTile();
}

void tiles(const AppState& state, HomeActions& actions) {
    // SizingStretchSame gives the three tiles equal widths; if the table isn't begun, no tile is
    // drawn.
    if (!ImGui::BeginTable("##tiles", 3, ImGuiTableFlags_SizingStretchSame, ImVec2(0.0f, 0.0f)))
        return;
    // The Engine and GPUs tiles write here. Their builders leave button empty, so nothing is ever
    // written.
    bool unused = false;
    ImGui::TableNextColumn();
    tile("##engine", "Engine", engineTile(state.gpus, state.config.defaults), unused);
    ImGui::TableNextColumn();
    tile("##layer", "Click to hook", layerTile(state.layer), actions.installLayer);
    ImGui::TableNextColumn();
    tile("##gpus", "GPUs", gpusTile(state.gpus, state.gpuError), unused);
    ImGui::EndTable();
}

void howItWorksCard(const AppState& state) {
    const float s = uiScale;
    beginCard("##how", "How it works");
    // Title and body of each numbered step; step n reads row n − 1.
    static constexpr const char* kSteps[3][2] = {
        {"Set up once",
         "Click to hook installs a small Vulkan layer for your user. No root, nothing else to "
         "install."},
        {"Start your game", "Vulkan, DXVK and VKD3D-Proton games: most Steam and Proton games."},
        {"Press Start, click the game",
         "Quorvane Motion adds frames in between the real ones. Adaptive mode fills your "
         "display's refresh rate."},
    };
    if (ImGui::BeginTable("##steps", 3, ImGuiTableFlags_SizingStretchSame, ImVec2(0.0f, 0.0f))) {
        for (int n = 1; n <= 3; ++n) {
            ImGui::TableNextColumn();
            // A 26·s dummy reserves the badge's space; a 13·s circle is then drawn centred in it,
            // with the digit centred over it.
            const ImVec2 p = ImGui::GetCursorScreenPos();
            const float d = 26.0f * s;
            ImGui::Dummy(ImVec2(d, d));
            drawGradientCircle(ImGui::GetWindowDrawList(), ImVec2(p.x + 13.0f * s, p.y + 13.0f * s),
                               13.0f * s, colours::kAccentStart, colours::kAccentEnd);
            char number[8];
            std::snprintf(number, sizeof number, "%d", n);
            // Bold at the current size, so the number matches the surrounding text.
            compat::pushFont(boldFont, ImGui::GetFontSize());
            drawCenteredText(number, colours::kDarkLabel, p, ImVec2(p.x + d, p.y + d));
            compat::popFont();
            // The title and body sit 12·s right of the badge and are grouped so they stack as one
            // block beside it.
            ImGui::SameLine(0.0f, 12.0f * s);
            ImGui::BeginGroup();
            compat::pushFont(boldFont, ImGui::GetFontSize());
            ImGui::TextUnformatted(kSteps[n - 1][0]);
            compat::popFont();
            hintText(kSteps[n - 1][1]);
            ImGui::EndGroup();
        }
        ImGui::EndTable();
    }
    // The hint under the steps depends only on the number of game profiles.
    hintText(gameProfilesHint(state.config.games.size()).c_str());
    endTile();
}

}  // namespace

// Draw order is the vertical order on the page; each part adds its own requests to the one actions
// value.
HomeActions drawHomePage(const AppState& state) {
    HomeActions actions;
    heroCard(state, actions);
    runningCard(state, actions);
    tiles(state, actions);
    howItWorksCard(state);
    return actions;
}

void AppState::drawHomePage() {
    // The page is drawn from a const view of this state first; its requests are applied only
    // afterwards.
    applyHomeActions(ui::drawHomePage(*this));
}

}  // namespace kestrelune::ui
