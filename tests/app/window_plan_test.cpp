// The window's plain decisions: keys, the per-frame input runs this ImGui
// version needs, the redraw schedule, the scale, the icon and the answers
// to other clients' clipboard requests.
#include <gtest/gtest.h>
#include <imgui.h>

#include <deque>
#include <vector>

#include "app/event_loop.h"
#include "app/platform/clipboard.h"
#include "app/platform/input_events.h"
#include "app/platform/input_queue.h"
#include "app/platform/window_icon.h"
#include "app/platform/window_size.h"
#include "app/state/app_state.h"
#include "tests/app/input_event_print.h"

namespace kestrelune::ui {
namespace {

using E = InputEvent;

// Every row is checked through keyForKeysym. Two different keysyms both give Tab, and 'a'/'A' and
// 'z'/'Z' each give one key, so letter case is folded. The last four rows (the keypad digit,
// Caps_Lock, '[' and F13) pin down that any keysym outside the named set gives Key::None rather
// than a nearby key.
TEST(KeyMap, KeysymsGiveTheNamedKeysAndOthersNone) {
    const struct {
        std::uint32_t keysym;
        Key key;
    } cases[] = {
        {0xff09, Key::Tab},
        {0xfe20, Key::Tab},
        {0xff52, Key::UpArrow},
        {0xff56, Key::PageDown},
        {0xffff, Key::Delete},
        {0x20, Key::Space},
        {0xff0d, Key::Enter},
        {0xff8d, Key::KeypadEnter},
        {0xffe4, Key::RightCtrl},
        {0xffec, Key::RightSuper},
        {'a', Key::A},
        {'A', Key::A},
        {'z', Key::Z},
        {'Z', Key::Z},
        {'0', Key::Digit0},
        {'9', Key::Digit9},
        {0xffbe, Key::F1},
        {0xffc9, Key::F12},
        {0xffb1 /* KP_1 */, Key::None},
        {0xffe5 /* Caps_Lock */, Key::None},
        {'[', Key::None},
        {0xffca /* F13 */, Key::None},
    };
    // std::hex prints a failing keysym in hexadecimal, so it can be matched against its row in the
    // table.
    for (const auto& c : cases)
        EXPECT_EQ(keyForKeysym(c.keysym), c.key) << std::hex << c.keysym;
}

// Splits a queue into the runs successive frames take.
std::vector<std::vector<E>> frames(std::deque<E> queue) {
    // Each call to takeFrameInput removes one frame's run from the front of the queue. The loop
    // ends only because every call removes at least one event.
    std::vector<std::vector<E>> out;
    while (!queue.empty())
        out.push_back(takeFrameInput(queue));
    return out;
}

// A frame takes events until a key, button or modifier would change a second time. For {at, down,
// at, up}, the first frame takes at, down and the following at, then stops before up because
// button 0 already changed. In the Ctrl+V case, ctrlOff already changed Ctrl in the first frame,
// so ctrlOn opens the second frame. The repeated ctrlOn is no change, so it stays with vDown. vUp
// waits for a third frame.
TEST(InputQueue, EachFrameChangesAKeyOrButtonOnceAndKeepsItsPositionAndModifiers) {
    const E at = E::mouse(10, 20);
    const E down = E::button(0, true);
    const E up = E::button(0, false);
    const E ctrlOff = E::modifier(Modifier::Ctrl, false);
    const E ctrlOn = E::modifier(Modifier::Ctrl, true);
    const E vDown = E::key(Key::V, true);
    const E vUp = E::key(Key::V, false);
    const struct {
        const char* name;
        std::deque<E> queue;
        std::vector<std::vector<E>> expected;
    } cases[] = {
        {"a click in one batch takes two frames", {at, down, at, up}, {{at, down, at}, {up}}},
        {"a press moved before its release is seen where it happened",
         {at, down, E::mouse(30, 40), up},
         {{at, down}, {E::mouse(30, 40), up}}},
        {"motion alone stays in one frame",
         {at, E::mouse(30, 40), E::mouse(50, 60)},
         {{at, E::mouse(30, 40), E::mouse(50, 60)}}},
        {"two buttons change together", {down, E::button(1, true)}, {{down, E::button(1, true)}}},
        {"Ctrl+V keeps Ctrl for the V",
         {ctrlOff, E::key(Key::LeftCtrl, true), ctrlOn, vDown, ctrlOn, vUp},
         {{ctrlOff, E::key(Key::LeftCtrl, true)}, {ctrlOn, vDown, ctrlOn}, {vUp}}},
        {"wheel steps and text never split",
         {E::wheel(0, 1), E::wheel(0, 1), E::characters("a"), E::characters("b")},
         {{E::wheel(0, 1), E::wheel(0, 1), E::characters("a"), E::characters("b")}}},
    };
    // frames() takes the queue by value, so each case's table entry is left as written.
    for (const auto& c : cases)
        EXPECT_EQ(frames(c.queue), c.expected) << c.name;
}

TEST(InputQueue, AQueuedClickReachesTheLibraryAsPressThenRelease) {
    // GetIO and setupKeyMap need a current context, so the test creates its own and destroys it at
    // the end.
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    setupKeyMap(io);
    // The first take stops before the release because button 0 already went down. The second take
    // holds the release together with the wheel step and the character, which never force a split,
    // so two applies drain the queue.
    std::deque<E> queue{E::mouse(5, 6), E::button(0, true), E::button(0, false), E::wheel(0, -1),
                        E::characters("x")};
    applyFrameInput(takeFrameInput(queue), io);
    EXPECT_TRUE(io.MouseDown[0]);
    EXPECT_EQ(io.MousePos.x, 5.0f);
    applyFrameInput(takeFrameInput(queue), io);
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_EQ(io.MouseWheel, -1.0f);
    EXPECT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_TRUE(queue.empty());
    // setupKeyMap stores the app's own Key numbers in io.KeyMap, indexed by the ImGuiKey slot.
    EXPECT_EQ(io.KeyMap[ImGuiKey_V], static_cast<int>(Key::V));
    EXPECT_EQ(io.KeyMap[ImGuiKey_KeyPadEnter], static_cast<int>(Key::KeypadEnter));
    ImGui::DestroyContext(context);
}

// planLoopStep(needsRedraw, framesLeft, sinceLastDraw, idlePeriod): new input draws and resets
// framesLeft to 2. Without input, a positive framesLeft draws and counts down by one. At zero, it
// draws only once sinceLastDraw reaches the idle period (999 ms no, 1000 ms yes) and leaves
// framesLeft at 0.
TEST(RedrawSchedule, InputCostsThreeFramesThenOnePerIdlePeriod) {
    // All times are in nanoseconds; ms is one millisecond in those units.
    constexpr std::int64_t ms = 1'000'000;
    const struct {
        bool needsRedraw;
        int framesLeft;
        std::int64_t since;
        LoopStep expected;
    } cases[] = {
        {true, 0, 0, {true, 2}},          {true, 1, 5 * ms, {true, 2}},
        {false, 2, 0, {true, 1}},         {false, 1, 0, {true, 0}},
        {false, 0, 999 * ms, {false, 0}}, {false, 0, 1000 * ms, {true, 0}},
    };
    for (const auto& c : cases) {
        const LoopStep step = planLoopStep(c.needsRedraw, c.framesLeft, c.since, 1000 * ms);
        EXPECT_EQ(step.draw, c.expected.draw) << c.needsRedraw << c.framesLeft << " " << c.since;
        EXPECT_EQ(step.framesLeft, c.expected.framesLeft);
    }

    // One event, then idle: three frames at once, then one per second.
    int framesLeft = 2;
    // redraw starts true as if one event just arrived. It is cleared after the first draw, so
    // later draws come only from framesLeft and the idle period.
    bool redraw = true;
    std::vector<std::int64_t> drawn;
    std::int64_t last = 0;
    for (std::int64_t now = 0; now <= 2500 * ms; now += 10 * ms) {
        const LoopStep step = planLoopStep(redraw, framesLeft, now - last, 1000 * ms);
        framesLeft = step.framesLeft;
        if (!step.draw) continue;
        redraw = false;
        drawn.push_back(now / ms);
        last = now;
    }
    // Trace: 0 draws on input (framesLeft 2), 10 draws (1), 20 draws (0). Nothing is drawn until
    // now - last reaches 1000 ms at 1020, then again at 2020; 3020 lies past the 2500 ms end.
    EXPECT_EQ(drawn, (std::vector<std::int64_t>{0, 10, 20, 1020, 2020}));
}

// With nothing pending, the idle period is 1 s on the home page and 2 s on games and settings. A
// nonzero first argument or either flag being true drops it to 100 ms on any of these pages.
TEST(RedrawSchedule, PendingWorkShortensTheIdlePeriod) {
    EXPECT_EQ(idleTimeoutNs(0, false, false, kPageHome), 1'000'000'000);
    EXPECT_EQ(idleTimeoutNs(0, false, false, kPageGames), 2'000'000'000);
    EXPECT_EQ(idleTimeoutNs(0, false, false, kPageSettings), 2'000'000'000);
    EXPECT_EQ(idleTimeoutNs(3, false, false, kPageGames), 100'000'000);
    EXPECT_EQ(idleTimeoutNs(0, true, false, kPageHome), 100'000'000);
    EXPECT_EQ(idleTimeoutNs(0, false, true, kPageSettings), 100'000'000);
}

// The scale is Xft.dpi / 96, clamped to [1, 3]: 144 gives 1.5 and 192 gives 2.0. 72 would give
// 0.75, so it becomes 1, and 400 becomes 3. Only the first Xft.dpi line counts, so the later 96
// does not override 192. A negative, non-numeric or absent value gives 1.
TEST(WindowScale, XftDpiScalesWithinOneToThree) {
    const struct {
        const char* resources;
        float scale;
    } cases[] = {
        {"", 1.0f},
        {"Xft.dpi:\t144\n", 1.5f},
        {"Xcursor.size: 24\nXft.dpi:   192\nXft.dpi: 96\n", 2.0f},
        {"Xft.dpi:\t72\n", 1.0f},
        {"Xft.dpi:\t400\n", 3.0f},
        {"Xft.dpi:\t-5\n", 1.0f},
        {"Xft.dpi: many\n", 1.0f},
        {"Xft.antialias: 1\n", 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scaleFromResources(c.resources), c.scale) << c.resources;
    EXPECT_EQ(scaled(1.5f, kWindowWidth), 1770);
    EXPECT_EQ(scaled(1.5f, kMinWindowHeight), 960);
}

TEST(WindowIcon, ThreeSizesOfTheDropOnItsGradient) {
    // The property is a run of blocks, one per icon size. Each block is width, height, then
    // size*size 32-bit pixels, so 21510 is the sum of 2 + size*size over kIconSizes.
    const std::vector<std::uint32_t> all = iconProperty();
    ASSERT_EQ(all.size(), 21510u);
    std::size_t at = 0;
    for (int size : kIconSizes) {
        ASSERT_EQ(all[at], static_cast<std::uint32_t>(size));
        ASSERT_EQ(all[at + 1], static_cast<std::uint32_t>(size));
        // The + 2 skips this block's width and height words, and rows are size pixels long.
        const auto pixel = [&](int x, int y) { return all[at + 2 + y * size + x]; };
        EXPECT_EQ(pixel(0, 0), 0x0022D3EEu) << size;
        EXPECT_EQ(pixel(size - 1, size - 1), 0x0010B981u) << size;
        EXPECT_EQ(pixel(size / 2, size * 152 / 256), 0xFF17C3ADu) << size;
        // The point is narrow and the sides are half covered.
        EXPECT_EQ(pixel(size / 2, size / 32) >> 24, 0u) << size;
        // Steps past this block's two header words and its pixels to the next size's block.
        at += 2 + static_cast<std::size_t>(size) * size;
    }
}

TEST(SelectionAnswer, TargetsAndTextAreAnsweredOthersRefused) {
    // Whichever atom each field names, the first (100) is answered with a target list and the
    // second (101) with text.
    const SelectionAtoms atoms{100, 101};
    const xcb_atom_t prop = 200;
    const struct {
        const char* name;
        xcb_atom_t target;
        xcb_atom_t property;
        SelectionAnswer expected;
    } cases[] = {
        {"targets", 100, prop, {SelectionAnswer::Data::Targets, prop, XCB_ATOM_ATOM}},
        {"utf8", 101, prop, {SelectionAnswer::Data::Text, prop, 101}},
        {"string", XCB_ATOM_STRING, prop, {SelectionAnswer::Data::Text, prop, XCB_ATOM_STRING}},
        {"other target", 300, prop, {SelectionAnswer::Data::None, XCB_ATOM_NONE, XCB_ATOM_NONE}},
        // Clients older than the property field: the target names the property.
        {"old client text", 101, XCB_ATOM_NONE, {SelectionAnswer::Data::Text, 101, 101}},
        {"old client targets",
         100,
         XCB_ATOM_NONE,
         {SelectionAnswer::Data::Targets, 100, XCB_ATOM_ATOM}},
        {"old client other",
         300,
         XCB_ATOM_NONE,
         {SelectionAnswer::Data::None, XCB_ATOM_NONE, XCB_ATOM_NONE}},
    };
    for (const auto& c : cases) {
        // A refusal is Data::None with property None. When the requester gave no property, the
        // target atom itself is used as the property. Text is typed as the requested target, while
        // the target list is typed ATOM.
        const SelectionAnswer a = planSelectionAnswer(c.target, c.property, atoms);
        EXPECT_EQ(a.data, c.expected.data) << c.name;
        EXPECT_EQ(a.property, c.expected.property) << c.name;
        EXPECT_EQ(a.type, c.expected.type) << c.name;
    }
}

}  // namespace
}  // namespace kestrelune::ui
