// The app state on this machine: autosave, the Settings page's install
// actions against a fixture library, "Open folder" through a stand-in
// xdg-open, hooking from the running-games table, and the pages drawn from
// fixture files.
#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "app/monotonic_clock.h"
#include "app/pages/footer.h"
#include "app/pages/settings_page.h"
#include "app/state/app_state.h"
#include "app/ui/path_text.h"
#include "common/config_file.h"
#include "tests/app/app_config_file.h"
#include "tests/app/headless_ui.h"
#include "tests/support/child_process.h"
#include "tests/support/hook_status_files.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// One request of a page, as the page would report it.
template <class Actions, class Change>
Actions request(Change change) {
    // Builds a default-constructed Actions and lets the lambda set one field, so each request
    // carries a single change and every other field keeps its default.
    Actions actions;
    change(actions);
    return actions;
}

// Plain substring test; an empty `part` is found in any text, since find of an empty string
// returns 0.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// An edit marks configDirty and sets saveDue to about now plus kSaveDelayNs. drawFrame writes the
// file only once saveDue has passed. A failed write clears configDirty, sets lastSaveOk to false
// and puts the reason in configError, which the footer shows as an error.
TEST(Autosave, AnEditIsSavedOnceDueAndAFailedSaveShowsInTheFooter) {
    TempDir tmp;
    const std::string path = tmp.file("cfg/config.toml");
    // The cfg folder does not exist yet, so the later save has to make it before the file can
    // appear.
    test::ScopedEnv env("KESTRELUNE_CONFIG", path);
    AppState state(nullptr);
    test::HeadlessUi ui;

    // Taken before the edit so the two checks below bracket the due time: before + delay <=
    // saveDue <= now + delay.
    const std::int64_t before = monotonicNs();
    state.config.defaults.multiplier = 5;
    GamesActions edit;
    edit.profileChanged = true;
    state.applyGamesActions(edit);
    EXPECT_TRUE(state.configDirty);
    EXPECT_GE(state.saveDue, before + kSaveDelayNs);
    EXPECT_LE(state.saveDue, monotonicNs() + kSaveDelayNs);
    // A second edit moves the due time on.
    const std::int64_t firstDue = state.saveDue;
    // The short sleep makes sure the monotonic clock has moved, so the second due time can be
    // strictly later than the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.applyGamesActions(edit);
    EXPECT_GT(state.saveDue, firstDue);

    // drawFrame runs the autosave check each frame; here saveDue is still about kSaveDelayNs
    // ahead, so nothing is written.
    ui.frame([&] { state.drawFrame(); });  // not due yet
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(state.configDirty);

    // Moving the due time one nanosecond into the past lets the next frame save without waiting
    // out the delay.
    state.saveDue = monotonicNs() - 1;
    ui.frame([&] { state.drawFrame(); });
    ASSERT_TRUE(fs::exists(path));
    EXPECT_FALSE(state.configDirty);
    EXPECT_TRUE(state.lastSaveOk);
    EXPECT_EQ(config::loadConfig(path).defaults.multiplier, 5);
    // After a good save the footer's right side reads "Saved".
    EXPECT_EQ(state.footer().right, "Saved");

    // Choosing a page, a profile or the hook profile is no edit.
    state.applyHomeActions(
        request<HomeActions>([&](HomeActions& a) { a.hookProfile = "Default"; }));
    // Selection 0 is the Default profile; 1 and up name entries of config.games, as the reread
    // cases below show.
    GamesActions select;
    select.select = 0;
    state.applyGamesActions(select);
    EXPECT_FALSE(state.configDirty);

    // A directory that cannot be made: a regular file stands in its way.
    test::writeFile(tmp.file("blocked"), "file");
    // The next save goes under "blocked", which is a regular file, so its folder cannot be
    // created.
    test::ScopedEnv blocked("KESTRELUNE_CONFIG", tmp.file("blocked/config.toml"));
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 99; }));
    // A delay of 99 is stored as 60, yet it still counts as an edit, so a save is attempted below.
    EXPECT_EQ(state.config.hookDelay, 60);
    state.saveDue = monotonicNs() - 1;
    ui.frame([&] { state.drawFrame(); });
    EXPECT_FALSE(state.configDirty);  // not retried until the next edit
    EXPECT_FALSE(state.lastSaveOk);
    // The footer's right text is "Save failed: " followed by configError, marked as an error.
    ASSERT_FALSE(state.configError.empty());
    EXPECT_EQ(state.footer().right, "Save failed: " + state.configError);
    EXPECT_TRUE(state.footer().rightIsError);
}

// The state's end writes any pending edit. No frame is drawn, so the delayed autosave never runs
// before that.
TEST(Autosave, PendingEditsAreSavedWhenTheStateEnds) {
    const test::AppConfigFile file;
    const std::string& path = file.path;
    {
        AppState state(nullptr);
        state.applySettingsActions(
            request<SettingsActions>([&](SettingsActions& a) { a.hookMode = 1; }));
        // Inside the scope nothing is on disk yet; only the end of the state writes the file.
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(config::loadConfig(path).hookMode, 1);
}

// Returns the permission bits of `path`. If stat fails, the EXPECT records the path and the zeroed
// struct gives 0.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    // stat follows links, so this reads the mode of the file a link points to.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// A config that fails to parse is shown as defaults. The first save keeps the old text under
// ".unreadable", adding ".1", ".2" and so on when a name is taken. Later saves make no further
// copy.
TEST(Autosave, AFileThatCouldNotBeReadIsKeptBesideTheFirstSave) {
    const test::AppConfigFile file;
    const std::string& path = file.path;
    // One typo in a hand edit; an earlier kept copy is there already.
    const std::string handEdited =
        "# my games\n[[game]]\nname = \"Mine\"\nmatch = [\"mine.exe\"\nmultiplier = 4\n";
    // The match array has no closing bracket, so the parse fails and the whole file is set aside.
    test::writeFile(path, handEdited);
    ::chmod(path.c_str(), 0644);
    // ".unreadable" is already taken, so the copy must go to ".unreadable.1" and leave this one as
    // it is.
    test::writeFile(path + ".unreadable", "an earlier copy");
    AppState state(nullptr);
    // The load error is set at construction, and config holds defaults with no game profiles.
    EXPECT_TRUE(contains(state.configError, "Could not read the config file")) << state.configError;
    EXPECT_TRUE(state.config.games.empty());

    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 12; }));
    // saveIfDirty writes at once whatever saveDue says; the tests use it to skip the delay.
    state.saveIfDirty();
    // A successful save clears the load error it replaced.
    EXPECT_EQ(state.configError, "");
    EXPECT_TRUE(state.lastSaveOk);
    EXPECT_EQ(test::readFile(path + ".unreadable"), "an earlier copy");
    EXPECT_EQ(test::readFile(path + ".unreadable.1"), handEdited);
    EXPECT_EQ(config::loadConfig(path).hookDelay, 12);
    // The new file keeps the permission bits (0644) of the file it replaces.
    EXPECT_EQ(modeOf(path), 0644u);
    // The footer names the copy through tildePath and shows it as a note, not an error.
    const FooterTexts footer = state.footer();
    EXPECT_EQ(footer.right,
              "The unreadable config file was kept as " + tildePath(path + ".unreadable.1"));
    EXPECT_FALSE(footer.rightIsError);

    // Only the file that could not be read is kept: later saves make no copy.
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 13; }));
    state.saveIfDirty();
    EXPECT_EQ(config::loadConfig(path).hookDelay, 13);
    // The unreadable state ends with the first save, so the next save makes no ".unreadable.2".
    EXPECT_FALSE(fs::exists(path + ".unreadable.2"));
}

// A file that parsed cleanly is replaced in place. Its mode 0640 stays, no copy is made and no
// footer note is set.
TEST(Autosave, AFileReadWithoutErrorIsReplacedWithoutACopy) {
    const test::AppConfigFile file("hook_delay = 7\n");
    const std::string& path = file.path;
    ::chmod(path.c_str(), 0640);
    AppState state(nullptr);
    EXPECT_EQ(state.configError, "");
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 9; }));
    state.saveIfDirty();
    EXPECT_EQ(config::loadConfig(path).hookDelay, 9);
    // The mode is checked on the replacement, so the save carries the old file's bits over.
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_FALSE(fs::exists(path + ".unreadable"));
    EXPECT_EQ(state.footerNote, "");
}

// A profile added in an editor while the app is open.
constexpr const char* kHandAdded = "\n[[game]]\nname = \"Hand\"\nmatch = [\"hand.exe\"]\n";

// Linear search for a profile whose name matches exactly; an empty config gives false.
bool hasGame(const config::Config& config, const std::string& name) {
    for (const config::Profile& game : config.games)
        if (game.name == name) return true;
    return false;
}

// With no app edit pending, a change on disk is read in at the next periodic check. Values the app
// saved earlier survive, because they are in the file the editor appended to.
TEST(ConfigOnDisk, AHandEditWithNoEditOfTheAppsWaitingIsReadAgain) {
    const test::AppConfigFile file;
    const std::string& path = file.path;
    // With a game profile: a file without one says "game = []", which an
    // appended [[game]] would contradict.
    test::writeFile(path, "hook_delay = 7\n[[game]]\nname = \"First\"\n");
    // The state reads hook_delay 7 and the profile First; the edit to 9 is then saved so no edit
    // is pending.
    AppState state(nullptr);
    test::HeadlessUi ui;
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 9; }));
    state.saveIfDirty();
    ASSERT_TRUE(state.lastSaveOk) << state.configError;

    test::writeFile(path, test::readFile(path) + kHandAdded);
    // Dating the last check kConfigCheckNs back makes the next drawFrame run the disk check at
    // once.
    state.lastConfigCheck = monotonicNs() - kConfigCheckNs;
    ui.frame([&] { state.drawFrame(); });
    EXPECT_TRUE(hasGame(state.config, "Hand"));
    // 9 is in the file now, so the reread keeps it.
    EXPECT_EQ(state.config.hookDelay, 9);

    // The next save writes it back with the app's own edit.
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 10; }));
    state.saveIfDirty();
    const config::Config saved = config::loadConfig(path);
    EXPECT_TRUE(hasGame(saved, "Hand"));
    EXPECT_EQ(saved.hookDelay, 10);
    // The hand edit was read in before the app saved again, so nothing conflicted and no
    // ".changed" copy was made.
    EXPECT_FALSE(fs::exists(path + ".changed"));

    // A hand edit the app cannot read is shown as at start.
    test::writeFile(path, "hook_delay = [");
    // followConfigOnDisk is the check drawFrame runs; here it is called directly, without a frame.
    state.followConfigOnDisk();
    EXPECT_TRUE(contains(state.configError, "Could not read the config file")) << state.configError;
    // The failed reread sets the same error and unreadable flag as a failed load at start.
    EXPECT_TRUE(state.configUnreadable);
}

// An app edit pending when the file changes on disk wins: the file is not reread. The save writes
// the app's config and keeps the disk version as ".changed", then ".changed.1" and so on, beside
// the link's target.
TEST(ConfigOnDisk, AHandEditMetByAnEditOfTheAppsIsKeptBesideTheSave) {
    TempDir tmp;
    // Kept as a link into a folder of dotfiles: the copy goes beside the
    // file the link points to, and the link stays.
    // The link is relative: the footer still names the copy by its plain
    // path.
    fs::create_directories(tmp.file("dotfiles"));
    fs::create_directories(tmp.file("conf"));
    const std::string file = tmp.file("dotfiles/kestrelune.toml");
    const std::string path = tmp.file("conf/config.toml");
    // A relative target is resolved from conf/, so the link reaches dotfiles/kestrelune.toml.
    fs::create_symlink("../dotfiles/kestrelune.toml", path);
    test::writeFile(file, "hook_delay = 7\n");
    test::ScopedEnv env("KESTRELUNE_CONFIG", path);
    AppState state(nullptr);

    // The app's edit comes first; that pending edit is what makes the later hand edit a conflict
    // rather than a reread.
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 12; }));
    const std::string handEdited = test::readFile(file) + kHandAdded;
    test::writeFile(file, handEdited);
    // The edit of the app's is waiting: the file is not read over it.
    state.followConfigOnDisk();
    EXPECT_FALSE(hasGame(state.config, "Hand"));
    EXPECT_EQ(state.config.hookDelay, 12);

    // The save sees that the file on disk differs from what the app last read or wrote, so it
    // keeps that version before replacing it.
    state.saveIfDirty();
    EXPECT_TRUE(state.lastSaveOk) << state.configError;
    // The write goes through the link to its target, and the link itself is left in place.
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(config::loadConfig(path).hookDelay, 12);
    // The copy is named after the target file, not the link in conf/.
    EXPECT_EQ(test::readFile(file + ".changed"), handEdited);
    const FooterTexts footer = state.footer();
    EXPECT_EQ(footer.right, "The config file changed on disk; that version was kept as " +
                                tildePath(file + ".changed"));
    EXPECT_FALSE(footer.rightIsError);

    // A later hand edit is kept under a name of its own; a save with no
    // change on disk keeps nothing.
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 13; }));
    // The file changes again while the edit to 13 is pending. ".changed" is taken, so this version
    // goes to ".changed.1".
    test::writeFile(file, "hook_delay = 30\n");
    state.saveIfDirty();
    EXPECT_EQ(test::readFile(file + ".changed"), handEdited);
    EXPECT_EQ(test::readFile(file + ".changed.1"), "hook_delay = 30\n");
    EXPECT_EQ(state.footer().right, "The config file changed on disk; that version was kept as " +
                                        tildePath(file + ".changed.1"));
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 14; }));
    // Nothing changed on disk since the last save, so this save keeps no copy.
    state.saveIfDirty();
    EXPECT_EQ(config::loadConfig(path).hookDelay, 14);
    EXPECT_FALSE(fs::exists(file + ".changed.2"));
    // The news of the copy gives way to the next save's.
    EXPECT_EQ(state.footer().right, "Saved");
}

// The names of the game profiles, in order.
std::string gameNames(const config::Config& config) {
    // Names are joined with ", "; a config with no games gives an empty string.
    std::string names;
    for (const config::Profile& game : config.games)
        names += (names.empty() ? "" : ", ") + game.name;
    return names;
}

// After a reread, the editor follows the profile by its name, not its index. If no profile has
// that name, the selection falls back to 0, the Default profile, and the editor shows it.
TEST(ConfigOnDisk, ARereadKeepsTheEditorOnTheProfileOfTheSameName) {
    const std::string bravo = "[[game]]\nname = \"Bravo\"\n";
    const std::string charlie = "[[game]]\nname = \"Charlie\"\nmatch = [\"c.exe\"]\n";
    // Each case: a label, the file written by hand, the selectedProfile expected after the reread,
    // and the name the editor should show.
    const struct {
        const char* name;
        std::string handEdited;
        int selected;
        const char* editorShows;
    } cases[] = {
        {"a profile put above it", "[[game]]\nname = \"Alpha\"\n" + bravo + charlie, 3, "Charlie"},
        {"the profile above it removed", charlie, 1, "Charlie"},
        {"it removed", bravo, 0, "Default"},
        {"it renamed", bravo + "[[game]]\nname = \"Charles\"\n", 0, "Default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::AppConfigFile file(bravo + charlie);
        const std::string& path = file.path;
        AppState state(nullptr);
        // Index 2 is Charlie, the second game, since index 0 is Default.
        state.applyGamesActions(request<GamesActions>([](GamesActions& a) { a.select = 2; }));
        ASSERT_EQ(bufferText(state.nameBuf), "Charlie");

        test::writeFile(path, c.handEdited);
        state.followConfigOnDisk();
        // No app edit is pending, so the reread config equals what loadConfig reads from the file.
        EXPECT_EQ(gameNames(state.config), gameNames(config::loadConfig(path)));
        EXPECT_EQ(state.selectedProfile, c.selected);
        EXPECT_EQ(bufferText(state.nameBuf), c.editorShows);
    }
}

// Where the last frame drew `text`, right of `minX`, in any window.
std::optional<test::DrawnText> drawn(const std::string& text, float minX = 0.0f) {
    // Reads ImGui's internal window list, so it finds text only after at least one frame has been
    // drawn. The first match, in window order, is returned.
    for (ImGuiWindow* window : GImGui->Windows) {
        if (!window->Active || window->Hidden) continue;
        for (const test::DrawnText& shown : test::drawnTexts(window->DrawList))
            if (shown.text == text && shown.min.x >= minX) return shown;
    }
    return std::nullopt;
}

// A click as the window would pass it on: pressed in one frame, let go in
// the next.
void click(test::HeadlessUi& ui, AppState& state, ImVec2 at) {
    // ImGui tells a click from a hold only over two frames, so each state of the button gets a
    // frame of its own.
    for (const bool down : {true, false}) {
        ui.mouse(at, down);
        ui.bareFrame([&] { state.drawFrame(); });
    }
}

// While a text field is active or a dialog is open, editInProgress holds the disk check back. The
// typed edit then lands on the profile it was typed for, and the file's version is kept as
// ".changed" at the next save.
TEST(ConfigOnDisk, AnEditInProgressHoldsTheRereadBack) {
    const test::AppConfigFile file("[[game]]\nname = \"Bravo\"\n");
    const std::string& path = file.path;
    AppState state(nullptr);
    state.page = kPageGames;
    state.applyGamesActions(request<GamesActions>([](GamesActions& a) { a.select = 1; }));
    test::HeadlessUi ui;
    // A few frames are drawn first so the page has been laid out for drawn() to search.
    for (int frame = 0; frame < 3; ++frame)
        ui.bareFrame([&] { state.drawFrame(); });

    // Half a new name typed into the Name field (right of the list), the
    // cursor at its end...
    const std::optional<test::DrawnText> field = drawn("Bravo", 300.0f);
    ASSERT_TRUE(field);
    // The click lands 20 pixels right of the text at its middle height, inside the field, which
    // puts the cursor after the name.
    click(ui, state, ImVec2(field->max.x + 20.0f, (field->min.y + field->max.y) / 2));
    // The characters are queued and reach the active field on the next frame.
    ImGui::GetIO().AddInputCharactersUTF8(" Ren");
    ui.bareFrame([&] { state.drawFrame(); });
    ASSERT_TRUE(state.editInProgress());

    // ...when a profile is put above it by hand.
    const std::string handEdited = "[[game]]\nname = \"Alpha\"\n" + test::readFile(path);
    test::writeFile(path, handEdited);
    state.lastConfigCheck = monotonicNs() - kConfigCheckNs;
    // The check is due, but the field is still active, so the file's Alpha is not read in and the
    // selection stays at 1.
    ui.bareFrame([&] { state.drawFrame(); });
    EXPECT_EQ(gameNames(state.config), "Bravo");
    EXPECT_EQ(state.selectedProfile, 1);

    // The rest of the name lands on the profile it was typed for, and the
    // file's version is kept beside the save.
    ImGui::GetIO().AddInputCharactersUTF8("amed");
    ui.bareFrame([&] { state.drawFrame(); });
    // A click away from the field ends the edit, and the typed name is applied to the selected
    // profile.
    click(ui, state, ImVec2(600.0f, 60.0f));
    EXPECT_FALSE(state.editInProgress());
    EXPECT_EQ(gameNames(state.config), "Bravo Renamed");
    state.saveIfDirty();
    EXPECT_EQ(gameNames(config::loadConfig(path)), "Bravo Renamed");
    // The version with Alpha was never read in, so the save kept it beside the file.
    EXPECT_EQ(test::readFile(path + ".changed"), handEdited);

    // A dialog open holds it back too; once it is closed the file is read.
    test::writeFile(path, "[[game]]\nname = \"Alpha\"\n" + test::readFile(path));
    // addGame opens the New game dialog over the next frames, which also holds the check back.
    state.applyGamesActions(request<GamesActions>([](GamesActions& a) { a.addGame = true; }));
    state.lastConfigCheck = monotonicNs() - kConfigCheckNs;
    // Two frames let the popup open while the overdue check is refused.
    for (int frame = 0; frame < 2; ++frame)
        ui.bareFrame([&] { state.drawFrame(); });
    EXPECT_TRUE(state.editInProgress());
    EXPECT_EQ(gameNames(state.config), "Bravo Renamed");
    const std::optional<test::DrawnText> cancel = drawn("Cancel");
    ASSERT_TRUE(cancel);
    click(ui, state,
          ImVec2((cancel->min.x + cancel->max.x) / 2, (cancel->min.y + cancel->max.y) / 2));
    // One more frame after the dialog closes lets the held-back check run.
    ui.bareFrame([&] { state.drawFrame(); });
    // The hand-added Alpha comes in first, and the editor stays on Bravo Renamed by name, now at
    // another index.
    EXPECT_EQ(gameNames(state.config), "Alpha, Bravo Renamed");
    EXPECT_EQ(bufferText(state.nameBuf), "Bravo Renamed");
}

// The state's writer with something done to the file just before or just
// after the real save.
void writeAround(AppState& state, std::function<void(const std::string& path)> before,
                 std::function<void(const std::string& path)> after) {
    // before and after are captured by value, so the writer keeps working after the caller's
    // functions are gone.
    state.writeConfig = [before, after](const config::Config& c, const fs::path& path,
                                        std::string& error, config::SavedConfig* saved) {
        before(path);
        const bool ok = config::saveConfig(c, path, error, saved);
        after(path);
        return ok;
    };
}

// A hand edit that lands during the app's save, or right after it, is noticed at the next save. It
// is kept once as ".changed", and no temporary file is left behind.
TEST(ConfigOnDisk, AHandEditRacingASaveIsKeptBesideIt) {
    const std::string handEdited = "hook_delay = 30\n";
    // A no-op hook for the side of the save that needs nothing done.
    const auto nothing = [](const std::string&) {};
    // An editor's save: a new file renamed over the old one.
    const auto editorSave = [&](const std::string& path) {
        test::writeFile(path + ".editor", handEdited);
        fs::rename(path + ".editor", path);
    };
    // Writes over the file where it is, without a new file.
    const auto inPlace = [&](const std::string& path) { test::writeFile(path, handEdited); };
    const struct {
        const char* name;
        std::function<void(const std::string&)> before, after;
    } cases[] = {
        {"put in place while the app writes its file", editorSave, nothing},
        {"written in place just after the app's file took its place", nothing, inPlace},
        {"renamed in just after the app's file took its place", nothing, editorSave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::AppConfigFile file("hook_delay = 7\n");
        const std::string& path = file.path;
        AppState state(nullptr);
        // Only the first save races; the writer is put back to a plain one before the second.
        writeAround(state, c.before, c.after);
        state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 12; }));
        state.saveIfDirty();
        ASSERT_TRUE(state.lastSaveOk) << state.configError;
        writeAround(state, nothing, nothing);
        state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 13; }));
        state.saveIfDirty();
        ASSERT_TRUE(state.lastSaveOk) << state.configError;

        // The second save still writes the app's value over the racing edit.
        EXPECT_EQ(config::loadConfig(path).hookDelay, 13);
        EXPECT_EQ(test::readFile(path + ".changed"), handEdited);
        // The race yields a single copy, not one per save.
        EXPECT_FALSE(fs::exists(path + ".changed.1"));
        // The save's temporary file, named after the pid, must not be left behind.
        EXPECT_FALSE(fs::exists(path + ".tmp" + std::to_string(::getpid())));
    }
}

// saveBeforeClose tries again an edit whose autosave failed. If the write still fails, one line
// goes to standard error, and the state's end adds nothing more.
TEST(Autosave, AnEditWhoseSaveFailedIsTriedAgainAtClose) {
    const test::AppConfigFile file;
    const std::string& path = file.path;
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "the cause gone" : "the cause still there");
        // Clears the directory the previous pass may have left at the path.
        fs::remove_all(path);
        std::string err;
        {
            // Made before the directory exists, so the load simply finds no file.
            AppState state(nullptr);
            // Something else in the file's place for a while.
            fs::create_directory(path);
            state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 12; }));
            state.saveIfDirty();
            ASSERT_FALSE(state.lastSaveOk);
            if (fixed) fs::remove(path);
            // Captures only what saveBeforeClose itself writes to standard error.
            testing::internal::CaptureStderr();
            state.saveBeforeClose();
            err = testing::internal::GetCapturedStderr();
            // Capturing again catches anything the state's end writes at the close of the scope,
            // so the check below can prove it says nothing.
            testing::internal::CaptureStderr();
        }
        // Said once, by the first of the two calls a closing window makes.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (fixed) {
            EXPECT_EQ(config::loadConfig(path).hookDelay, 12);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err, "kestrelune: your edits could not be saved: " + path +
                               " is not a regular file\n");
        }
    }
}

// A copy kept by the save at close is named on standard error, because the footer can no longer
// show it. A copy already kept and shown in the footer is not named again.
TEST(Autosave, ACopyKeptByTheSaveAtCloseIsNamedOnStandardError) {
    const std::string handEdited = "hook_delay = 30\n";
    const struct {
        const char* name;
        bool savedBeforeClose;  // the copy was kept, and shown, while the window was open
        bool said;
    } cases[] = {{"kept by the save at close", false, true},
                 {"kept and shown before the close", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::AppConfigFile file("hook_delay = 7\n");
        const std::string& path = file.path;
        std::string err;
        {
            AppState state(nullptr);
            state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 12; }));
            // A hand edit while the edit to 12 is pending sets up the conflict.
            test::writeFile(path, handEdited);
            if (c.savedBeforeClose) {
                // Saving here keeps ".changed" while the window is open. The edit to 13 then meets
                // no change on disk, so the close keeps nothing.
                state.saveIfDirty();
                state.applyHomeActions(
                    request<HomeActions>([&](HomeActions& a) { a.hookDelay = 13; }));
            }
            testing::internal::CaptureStderr();
            state.saveBeforeClose();
            err = testing::internal::GetCapturedStderr();
            testing::internal::CaptureStderr();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(test::readFile(path + ".changed"), handEdited);
        EXPECT_EQ(config::loadConfig(path).hookDelay, c.savedBeforeClose ? 13 : 12);
        EXPECT_EQ(err, c.said ? "kestrelune: The config file changed on disk; that version was "
                                "kept as " +
                                    tildePath(path + ".changed") + "\n"
                              : "");
    }
}

// A FIFO at the config path is refused both at load and at save, and the save leaves it in place.
TEST(Autosave, SomethingElseInTheFilesPlaceIsReportedAndNeverReplaced) {
    TempDir tmp;
    const std::string path = tmp.file("config.toml");
    // A FIFO is made so a read of it is never attempted; the load reports "is not a regular file"
    // instead.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    test::ScopedEnv env("KESTRELUNE_CONFIG", path);
    AppState state(nullptr);
    EXPECT_EQ(state.configError, "Could not read the config file, defaults are shown: " + path +
                                     " is not a regular file");
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookDelay = 12; }));
    state.saveIfDirty();
    EXPECT_FALSE(state.lastSaveOk);
    EXPECT_EQ(state.configError, path + " is not a regular file");
    struct stat st {};
    // lstat checks the entry itself, so the FIFO is proven still there, not replaced.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The state's install routine pointed at a library file of the test's own.
void useFixtureLibrary(AppState& state, const fs::path& library) {
    // Both lambdas capture the library path by value. refreshLayerStatus then fills state.layer
    // from the new status routine.
    state.layerOps.install = [library](bool alwaysOn, std::string& error) {
        return install::installLayer(library, alwaysOn, error);
    };
    state.layerOps.status = [library] { return install::layerInstallStatus(library); };
    state.refreshLayerStatus();
}

// Install writes the user's manifest in the form the hook mode asks for, and later mode changes
// rewrite it. Uninstall removes only that manifest, leaving other manifests in its folder and the
// library.
TEST(SettingsPage, InstallFollowsTheHookModeAndUninstallTakesOnlyTheUsersManifest) {
    TempDir tmp;
    test::ScopedEnv env("KESTRELUNE_CONFIG", tmp.file("config.toml"));
    const std::string library = tmp.file("lib/libVkLayer_kestrelune.so");
    // Install takes a file whose content is not a library, since it only needs the path.
    test::writeFile(library, "not really a library");
    // The neighbour sits in the same folder as the user's manifest and must survive the uninstall.
    const fs::path manifest = install::userManifestPath();
    const fs::path neighbour = manifest.parent_path() / "VkLayer_other.json";
    test::writeFile(neighbour.string(), "{}");
    AppState state(nullptr);
    useFixtureLibrary(state, library);
    ASSERT_FALSE(state.layer.installed);

    // Not installed: a mode change writes only the configuration.
    state.applySettingsActions(
        request<SettingsActions>([&](SettingsActions& a) { a.hookMode = 1; }));
    // With nothing installed, the mode change only edits the config and marks it dirty.
    EXPECT_EQ(state.config.hookMode, 1);
    EXPECT_TRUE(state.configDirty);
    EXPECT_FALSE(fs::exists(manifest));

    // Installing with hook mode 1 writes a manifest with an "enable_environment" entry, so
    // alwaysOn is false.
    state.applySettingsActions(
        request<SettingsActions>([&](SettingsActions& a) { a.install = true; }));
    ASSERT_TRUE(state.layer.installed);
    EXPECT_TRUE(state.layer.pointsHere);
    EXPECT_TRUE(contains(test::readFile(manifest), "\"enable_environment\""));
    EXPECT_FALSE(state.layer.alwaysOn);

    // Mode 0 rewrites the manifest without "enable_environment", and the status reads it back as
    // always on.
    state.applySettingsActions(
        request<SettingsActions>([&](SettingsActions& a) { a.hookMode = 0; }));
    EXPECT_FALSE(contains(test::readFile(manifest), "enable_environment"));
    EXPECT_TRUE(state.layer.alwaysOn);
    state.applySettingsActions(
        request<SettingsActions>([&](SettingsActions& a) { a.hookMode = 1; }));
    // Back to mode 1, the manifest carries the variable that turns the hook on and the one that
    // turns it off.
    const std::string launchOption = test::readFile(manifest);
    EXPECT_TRUE(contains(launchOption, "\"KESTRELUNE\": \"1\"")) << launchOption;
    EXPECT_TRUE(contains(launchOption, "\"DISABLE_KESTRELUNE\": \"1\"")) << launchOption;

    test::HeadlessUi ui;
    // ui.frame returns the text the frame drew, so the library path shown can be checked as text.
    std::string shown = ui.frame([&] { drawSettingsPage(state); });
    EXPECT_TRUE(contains(shown, "Library: " + library)) << shown;

    state.applySettingsActions(
        request<SettingsActions>([&](SettingsActions& a) { a.uninstall = true; }));
    // Uninstall removes the manifest and refreshes the status to not installed.
    EXPECT_FALSE(fs::exists(manifest));
    EXPECT_FALSE(state.layer.installed);
    EXPECT_TRUE(fs::exists(neighbour));
    EXPECT_TRUE(fs::exists(library));
    // The neighbour sits outside the temporary directory, so it is removed by hand.
    fs::remove(neighbour);
}

// "Open folder" reports the config file's folder as the page's open action. Applying that action
// hands the folder to the first xdg-open on the PATH.
TEST(SettingsPage, OpenFolderHandsTheConfigFolderToXdgOpen) {
    TempDir tmp;
    // The space in the folder name checks that the path reaches xdg-open as one argument.
    test::ScopedEnv env("KESTRELUNE_CONFIG", tmp.file("my config/config.toml"));
    const std::string out = tmp.file("opened");
    const std::string script = tmp.file("bin/xdg-open");
    // The script writes its first argument to a ".part" file and then renames it, so the poll
    // below never reads half a file.
    test::writeFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + out + ".part' && mv '" + out +
                                ".part' '" + out + "'\n");
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    // The script's folder comes first on the PATH; if PATH is unset, a usual default follows it.
    test::ScopedEnv stand("PATH", tmp.file("bin") + ":" + (path ? path : "/usr/bin:/bin"));
    AppState state(nullptr);

    // Click down the left edge of the cards: the first link it meets is
    // "Open folder" (Install is disabled without a library next to the app).
    test::HeadlessUi ui;
    std::optional<std::string> opened;
    // Presses and releases at x 64, stepping down 6 pixels at a time, until a frame reports an
    // open action.
    for (float y = 0; y < 800 && !opened; y += 6) {
        for (bool down : {true, false}) {
            ui.mouse(ImVec2(64, y), down);
            ui.frame([&] {
                const SettingsActions actions = drawSettingsPage(state);
                if (actions.open && !opened) opened = actions.open;
            });
        }
    }
    ASSERT_TRUE(opened);
    // The action names the folder that holds the config file, not the file.
    EXPECT_EQ(*opened, tmp.file("my config"));
    state.applySettingsActions(
        request<SettingsActions>([&](SettingsActions& a) { a.open = opened; }));
    // xdg-open runs in a process of its own, so the result is awaited for up to 200 times 25 ms, 5
    // seconds.
    for (int i = 0; i < 200 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(test::readFile(out), tmp.file("my config"));
}

// A link that fails to open puts the reason in the footer as an error. The next link that opens
// clears it, along with the note that was there before.
TEST(SettingsPage, ALinkThatCannotBeOpenedSaysSoInTheFooter) {
    TempDir tmp;
    test::ScopedEnv env("KESTRELUNE_CONFIG", tmp.file("config.toml"));
    fs::create_directories(tmp.file("empty"));
    AppState state(nullptr);
    // The error replaces this note, and after the later good open the footer is empty, so the note
    // does not come back.
    state.footerNote = "The unreadable config file was kept as x";
    const auto open = [&](const std::string& target) {
        state.applySettingsActions(
            request<SettingsActions>([&](SettingsActions& a) { a.open = target; }));
    };
    {
        // No xdg-open anywhere on the PATH.
        test::ScopedEnv path("PATH", tmp.file("empty"));
        // PATH points at an empty folder only for this call and is restored at the end of the
        // scope.
        open("https://example.org/help");
    }
    // The message joins the target, the failed start of xdg-open and the system's error text.
    EXPECT_EQ(state.footer().right,
              "Could not open https://example.org/help: cannot start xdg-open: No such file or "
              "directory");
    EXPECT_TRUE(state.footer().rightIsError);

    // Once a link opens, the error goes.
    const std::string script = tmp.file("bin/xdg-open");
    // The script exits at once with status 0, which counts as an open.
    test::writeFile(script, "#!/bin/sh\nexit 0\n");
    ::chmod(script.c_str(), 0755);
    {
        test::ScopedEnv path("PATH", tmp.file("bin"));
        open("https://example.org/");
    }
    // The good open leaves the footer's right side empty and not an error.
    EXPECT_EQ(state.footer().right, "");
    EXPECT_FALSE(state.footer().rightIsError);
}

// A name longer than the editor's field is shown cut, and an edit of only the executables leaves
// the stored name whole. An edit of the name applies the cut text.
TEST(GamesPage, AnEditOfTheExecutablesLeavesALongNameWhole) {
    const test::AppConfigFile file;
    const std::string& path = file.path;
    // 100 two-byte characters: the 127-byte field cannot hold them all.
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += "\xc3\x9c";
    test::writeFile(path, "[[game]]\nname = \"" + longName + "\"\nmatch = [\"a.exe\"]\n");
    AppState state(nullptr);
    ASSERT_EQ(state.configError, "");
    // Index 1 is the only game; loadProfileEditor fills the editor's buffers from it.
    state.selectedProfile = 1;
    state.loadProfileEditor();
    // 100 two-byte characters are 200 bytes; the field shows the first 126 bytes, 63 characters.
    EXPECT_EQ(bufferText(state.nameBuf), longName.substr(0, 126));  // whole characters only

    // copyCut puts text into a fixed buffer, cutting it to fit, as typing would.
    copyCut(state.matchBuf, "a.exe, b.exe");
    state.applyGamesActions(request<GamesActions>([](GamesActions& a) { a.commitEditor = true; }));
    // The name field was not changed, so the commit keeps the full 200-byte name rather than the
    // cut one.
    EXPECT_EQ(state.config.games[0].name, longName);
    EXPECT_EQ(state.config.games[0].match, (std::vector<std::string>{"a.exe", "b.exe"}));
    state.saveIfDirty();
    EXPECT_EQ(state.configError, "");
    EXPECT_EQ(config::loadConfig(path).games.at(0).name, longName);

    // An edit of the name itself is applied, cut as the field showed it.
    copyCut(state.nameBuf, bufferText(state.nameBuf) + "!");
    // The name field now differs from what was loaded, so its cut text plus "!" replaces the
    // stored name.
    state.applyGamesActions(request<GamesActions>([](GamesActions& a) { a.commitEditor = true; }));
    EXPECT_EQ(state.config.games[0].name, longName.substr(0, 126) + "!");
    state.saveIfDirty();
    EXPECT_EQ(state.configError, "");
    EXPECT_EQ(config::loadConfig(path).games.at(0).name, longName.substr(0, 126) + "!");
}

// Running games come from status files written for live child pids. The table lists them and hooks
// them through the command file. A profile that scales puts the pid in fullscreenPids and brings
// the next refresh of the running list forward.
TEST(HomePage, RunningGamesAreListedSortedAndHookedFromTheTable) {
    TempDir tmp;
    test::ScopedEnv env("KESTRELUNE_CONFIG", tmp.file("config.toml"));
    test::writeFile(tmp.file("config.toml"),
                    "[[game]]\nname = \"Scaled\"\nmatch = [\"zeta\"]\nscaling = \"fsr1\"\n");
    // Two sleeping children give live pids for the status files.
    test::ChildProcess idle(std::vector<std::string>{"sleep", "60"});
    test::ChildProcess hooked(std::vector<std::string>{"sleep", "60"});
    // The idle game's status gives only its process name, zeta; the game profile Scaled matches
    // it.
    test::writeStatus(idle.pid(), "zeta");
    hook::HookStatus fast;
    fast.process = "Beta";
    fast.active = true;
    fast.profile = "Default";
    fast.width = 1280;
    fast.height = 720;
    fast.fps = 60;
    fast.outputFps = 144;
    test::writeStatus(hooked.pid(), fast);

    AppState state(nullptr);
    // The running list is read at construction, with Beta first.
    ASSERT_EQ(state.running.size(), 2u);
    EXPECT_EQ(state.running[0].process, "Beta");
    test::HeadlessUi ui;
    std::string shown;
    // Three frames are drawn and the text of the last one is kept.
    for (int frame = 0; frame < 3; ++frame)
        shown = ui.frame([&] { state.drawHomePage(); });
    const std::size_t beta = shown.find("Beta");
    const std::size_t zeta = shown.find("zeta");
    ASSERT_NE(beta, std::string::npos) << shown;
    ASSERT_NE(zeta, std::string::npos) << shown;
    EXPECT_LT(beta, zeta);
    // The hooked row shows its profile, frame rates and size, the other row shows Idle, and the
    // summary counts one game profile.
    for (const char* text : {"Hooked - Default", "60 -> 144", "1280x720", "Idle",
                             "1 game with its own settings under Games."})
        EXPECT_TRUE(contains(shown, text)) << text << " in:\n" << shown;

    // Hook the idle game with the scaled profile: its command file, the
    // fullscreen bookkeeping and an early refresh.
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookProfile = "Scaled"; }));
    // Hooking with Scaled writes active, profile and a sequence number that starts at 1.
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) {
        a.toggle = HookToggle{idle.pid(), true};
    }));
    EXPECT_EQ(test::readFile(hook::commandPath(idle.pid())),
              "active=1\nprofile=Scaled\nsequence=1\n");
    EXPECT_EQ(state.fullscreenPids, std::set<std::int32_t>{idle.pid()});
    // The last refresh is dated back so the next refresh comes within 400 ms of now, not after a
    // full kRunningRefreshNs.
    EXPECT_LE(state.lastRunningRefresh, monotonicNs() - kRunningRefreshNs + 400'000'000);
    // Unhooking writes active 0 with the sequence raised to 2 and takes the pid out of
    // fullscreenPids.
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) {
        a.toggle = HookToggle{idle.pid(), false};
    }));
    EXPECT_EQ(test::readFile(hook::commandPath(idle.pid())),
              "active=0\nprofile=Scaled\nsequence=2\n");
    EXPECT_TRUE(state.fullscreenPids.empty());

    // The hooked game's profile does not scale: nothing is switched.
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) { a.hookProfile = "auto"; }));
    // Hook toggles on the other game add no pid to fullscreenPids, whichever way they go.
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) {
        a.toggle = HookToggle{hooked.pid(), false};
    }));
    state.applyHomeActions(request<HomeActions>([&](HomeActions& a) {
        a.toggle = HookToggle{hooked.pid(), true};
    }));
    EXPECT_TRUE(state.fullscreenPids.empty());
    // Choosing a hook profile and toggling hooks are not config edits.
    EXPECT_FALSE(state.configDirty);
    // Removes the hook files the test made for both pids.
    hook::removeHookFiles(idle.pid());
    hook::removeHookFiles(hooked.pid());
}

// When the command lock is held elsewhere, the toggle gives up after waiting, writes no command
// and says why in the footer. The next command that goes out clears that message.
TEST(HomePage, AHookCommandThatCannotBeSentShowsWhyInTheFooter) {
    test::ChildProcess game(std::vector<std::string>{"sleep", "60"});
    test::writeStatus(game.pid(), "zeta");
    // The lock file sits in the same folder as the command file.
    const fs::path lockPath = hook::commandPath(game.pid()).parent_path() / "commands.lock";
    AppState state(nullptr);
    const auto toggle = [&] {
        state.applyHomeActions(request<HomeActions>([&](HomeActions& a) {
            a.toggle = HookToggle{game.pid(), true};
        }));
    };
    {
        // Another program holds the command lock: the toggle gives up.
        test::FileLockHolder holder(lockPath);
        ASSERT_TRUE(holder.holding());
        // The toggle waits on the lock for a time and then gives up, as the message says.
        toggle();
        EXPECT_EQ(state.footer().right,
                  "Could not send the hook command: another program has held " + lockPath.string() +
                      " for over a second; the command was not sent");
        EXPECT_TRUE(state.footer().rightIsError);
        // Nothing is written while the lock is held.
        EXPECT_FALSE(fs::exists(hook::commandPath(game.pid())));
    }
    // The next command that goes out clears it.
    toggle();
    // With the lock free again, the command file is written.
    EXPECT_TRUE(fs::exists(hook::commandPath(game.pid())));
    EXPECT_EQ(state.footer().right, "");
    hook::removeHookFiles(game.pid());
}

// The Games page draws the selected profile's editor and the list from a fixture config. A new
// game is added through the dialog's actions, and typed text reaches a profile only when it is
// committed.
TEST(GamesPage, EditorAndNewGameDialogOnAFixtureConfig) {
    TempDir tmp;
    test::ScopedEnv env("KESTRELUNE_CONFIG", tmp.file("config.toml"));
    const std::string longName = "A game whose name is far too long for the list column";
    test::writeFile(tmp.file("config.toml"),
                    "[[game]]\nname = \"Elden Ring\"\nmatch = [\"eldenring.exe\"]\n"
                    "[[game]]\nname = \"" +
                        longName + "\"\n");
    AppState state(nullptr);
    state.page = kPageGames;
    // Index 1 is Elden Ring, so the launch option below quotes its name.
    state.selectedProfile = 1;
    state.loadProfileEditor();
    test::HeadlessUi ui;
    std::string shown;
    for (int frame = 0; frame < 3; ++frame)
        shown = ui.frame([&] { state.drawGamesPage(); });
    // A name too long for the list is shown shortened (the page-layout test
    // measures how).
    EXPECT_TRUE(contains(shown, longName.substr(0, 16))) << shown;
    EXPECT_FALSE(contains(shown, longName)) << shown;
    // A shortened name ends in an ellipsis, the last thing drawn on its line.
    EXPECT_TRUE(contains(shown, "\u2026\n")) << shown;
    // The editor shows the matched executable, the launch option with the quoted profile name, and
    // the text of the default settings.
    for (const std::string& text :
         {std::string("Default (all games)"), std::string("eldenring.exe"),
          std::string("KESTRELUNE=1 KESTRELUNE_PROFILE=\"Elden Ring\" %command%"),
          std::string("2x  (1 generated per real frame)"), std::string("V-Sync (FIFO)"),
          std::string("The real GPU (no change)")})
        EXPECT_TRUE(contains(shown, text)) << text << " in:\n" << shown;

    GamesActions add;
    add.addGame = true;
    // addGame only sets newGameOpen; the next frame opens the popup and clears the flag.
    state.applyGamesActions(add);
    EXPECT_TRUE(state.newGameOpen);
    bool dialogOpen = false;
    ui.frame([&] {
        state.drawGamesPage();
        dialogOpen = ImGui::IsPopupOpen("New game");
    });
    EXPECT_FALSE(state.newGameOpen);
    EXPECT_TRUE(dialogOpen);

    // The picked entry gives the executable without the two-space suffix, and the name without the
    // extension.
    state.applyNewGameActions(request<NewGameActions>(
        [&](NewGameActions& a) { a.picked = "Sekiro.EXE  (Wine/Proton)"; }));
    EXPECT_EQ(bufferText(state.newGameExe), "Sekiro.EXE");
    EXPECT_EQ(bufferText(state.newGameName), "Sekiro");
    // A later pick replaces the executable, but not a name that is already there.
    state.applyNewGameActions(
        request<NewGameActions>([&](NewGameActions& a) { a.picked = "other"; }));
    EXPECT_EQ(bufferText(state.newGameExe), "other");
    EXPECT_EQ(bufferText(state.newGameName), "Sekiro");  // a typed name stays
    // Adding appends the profile and selects it. Index 3 is the third game, since index 0 is
    // Default, and the editor is loaded from it.
    state.applyNewGameActions(request<NewGameActions>([&](NewGameActions& a) { a.add = true; }));
    ASSERT_EQ(state.config.games.size(), 3u);
    // selectedProfile is one past the game's place in config.games.
    EXPECT_EQ(state.selectedProfile, 3);
    EXPECT_EQ(bufferText(state.nameBuf), "Sekiro");
    EXPECT_EQ(bufferText(state.matchBuf), "other");
    EXPECT_TRUE(state.configDirty);
    state.applyNewGameActions(request<NewGameActions>(
        [&](NewGameActions& a) { a.add = true; }));  // the name is taken now
    EXPECT_EQ(state.config.games.size(), 3u);

    // Typed text reaches the profile only when committed.
    copyCut(state.nameBuf, "Sekiro Shadows  ");
    // The trailing comma leaves an empty entry for the commit to drop.
    copyCut(state.matchBuf, "sekiro.exe, ");
    GamesActions commit;
    commit.commitEditor = true;
    commit.select = 1;
    // Commit and selection come in one request. The commit goes to the profile still selected,
    // games[2], before the selection moves to 1, so the typed text is not lost.
    state.applyGamesActions(commit);
    EXPECT_EQ(state.config.games[2].name, "Sekiro Shadows");
    // Names are trimmed of spaces, and empty executables are dropped.
    EXPECT_EQ(state.config.games[2].match, std::vector<std::string>{"sekiro.exe"});
    EXPECT_EQ(bufferText(state.nameBuf), "Elden Ring");
}

}  // namespace
}  // namespace kestrelune::ui
