// Saves of the configuration file stopped and raced at exact system calls:
// two settings windows saving at the same moment, and a file changed on disk
// in the instant between two steps of a save. This program carries its own
// write, fsync, link and renameat2, which the static libraries link against
// instead of the C library's; each does the real work through the system
// call and stops or interferes only where a test asks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "app/ui/path_text.h"
#include "common/config_file.h"
#include "tests/app/app_config_file.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where a save can be stopped: its temporary file half written, or whole
// and synced, about to be moved into place.
enum class Moment { HalfWritten, Written };

// The file an open descriptor names.
std::string pathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[4096];
    const ssize_t n = ::readlink(link, buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool isConfigTemporary(const std::string& path) {
    return path.find("config.toml.tmp") != std::string::npos;
}

// One settings window's save, run on a thread of its own step by step.
class Writer {
public:
    explicit Writer(AppState& state) : state_(state) {}
    ~Writer() { finish(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Runs the save until it stops at `stop`, or to its end.
    void runUntil(std::optional<Moment> stop) {
        std::unique_lock lock(mutex_);
        stopAt_ = stop;
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        else
            stoppedAt_.reset();
        changed_.notify_all();
        EXPECT_TRUE(changed_.wait_for(lock, 30s, [&] { return stoppedAt_ || finished_; }))
            << "the save neither stopped nor ended";
    }

    void finish() {
        if (!thread_.joinable()) return;
        runUntil(std::nullopt);
        thread_.join();
    }

    // The temporary files this save wrote to.
    std::vector<std::string> temporaries() {
        std::lock_guard lock(mutex_);
        return temporaries_;
    }

    // Called on the save's own thread by the system-call seams below.
    static Writer* current() { return current_; }
    bool stopsAt(Moment moment) {
        std::lock_guard lock(mutex_);
        return stopAt_ == moment;
    }
    void reached(Moment moment) {
        std::unique_lock lock(mutex_);
        if (stopAt_ != moment) return;
        stopAt_.reset();
        stoppedAt_ = moment;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !stoppedAt_; });
    }
    void wroteTo(const std::string& path) {
        std::lock_guard lock(mutex_);
        if (temporaries_.empty() || temporaries_.back() != path) temporaries_.push_back(path);
    }

private:
    void run() {
        current_ = this;
        state_.saveIfDirty();
        current_ = nullptr;
        std::lock_guard lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

    AppState& state_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Moment> stopAt_;
    std::optional<Moment> stoppedAt_;
    bool finished_ = false;
    std::vector<std::string> temporaries_;
    static thread_local Writer* current_;
};

thread_local Writer* Writer::current_ = nullptr;

// Set by a test: runs once, right after the next link() made.
std::function<void()> afterLink;
// Set by a test: an error number to fail a renameat2() with, or 0 to let it
// run.
std::function<int(const std::string& from, const std::string& to, unsigned flags)> beforeRename;

}  // namespace
}  // namespace kestrelune::ui

using kestrelune::ui::Moment;
using kestrelune::ui::Writer;

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    Writer* writer = Writer::current();
    if (writer && count > 1) {
        if (const std::string path = kestrelune::ui::pathOf(fd);
            kestrelune::ui::isConfigTemporary(path)) {
            writer->wroteTo(path);
            if (writer->stopsAt(Moment::HalfWritten)) {
                const auto n = static_cast<ssize_t>(::syscall(SYS_write, fd, buffer, count / 2));
                writer->reached(Moment::HalfWritten);
                return n;
            }
        }
    }
    return static_cast<ssize_t>(::syscall(SYS_write, fd, buffer, count));
}

extern "C" int fsync(int fd) {
    const int result = static_cast<int>(::syscall(SYS_fsync, fd));
    if (Writer* writer = Writer::current();
        writer && kestrelune::ui::isConfigTemporary(kestrelune::ui::pathOf(fd)))
        writer->reached(Moment::Written);
    return result;
}

extern "C" int link(const char* from, const char* to) noexcept {
    const int result = static_cast<int>(::syscall(SYS_link, from, to));
    if (result == 0 && kestrelune::ui::afterLink) std::exchange(kestrelune::ui::afterLink, {})();
    return result;
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) noexcept {
    if (kestrelune::ui::beforeRename) {
        if (const int e = kestrelune::ui::beforeRename(from, to, flags); e != 0) {
            errno = e;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

namespace kestrelune::ui {
namespace {

HomeActions delayEdit(int delay) {
    HomeActions actions;
    actions.hookDelay = delay;
    return actions;
}

std::string ownTemporary(const std::string& path) {
    return path + ".tmp" + std::to_string(::getpid());
}

// The hook delay of every version of the file beside `path` (the file and
// its kept copies), and whether a temporary file is left.
struct FilesBeside {
    std::map<std::string, int> delays;
    bool temporaryLeft = false;
};

FilesBeside filesBeside(const std::string& path) {
    FilesBeside files;
    const std::string name = fs::path(path).filename().string();
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(name + ".tmp")) files.temporaryLeft = true;
        if (file == name || file.starts_with(name + ".changed"))
            files.delays[entry.path().string()] = config::loadConfig(entry.path()).hookDelay;
    }
    return files;
}

constexpr const char* kKeptNote = "The config file changed on disk; that version was kept as ";

TEST(TwoWindows, EveryEditEndsInTheFileOrInACopyAFooterNames) {
    struct Step {
        int window;
        std::optional<Moment> until;  // none: to the end of its save
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one paused halfway through its file while the other saves",
         {{0, Moment::HalfWritten}, {1, std::nullopt}, {0, std::nullopt}}},
        {"one paused with its file whole while the other writes half of its own",
         {{1, Moment::Written}, {0, Moment::HalfWritten}, {1, std::nullopt}, {0, std::nullopt}}},
        {"both paused with their files whole, then put in place in turn",
         {{0, Moment::Written}, {1, Moment::Written}, {0, std::nullopt}, {1, std::nullopt}}},
    };
    const int delays[] = {21, 42};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::AppConfigFile file("hook_delay = 7\n");
        const std::string& path = file.path;
        AppState first(nullptr), second(nullptr);
        AppState* windows[] = {&first, &second};
        Writer writers[] = {Writer(first), Writer(second)};
        for (int w = 0; w < 2; ++w)
            windows[w]->applyHomeActions(delayEdit(delays[w]));

        for (const Step& step : c.steps) {
            writers[step.window].runUntil(step.until);
            // A game reading the file at any moment gets a whole one.
            std::string error;
            config::loadConfig(path, error);
            EXPECT_EQ(error, "") << "after a step of window " << step.window;
        }
        for (Writer& writer : writers)
            writer.finish();

        // Each window wrote a file of its own; the one that started first
        // took the name after its pid.
        ASSERT_FALSE(writers[0].temporaries().empty());
        ASSERT_FALSE(writers[1].temporaries().empty());
        EXPECT_EQ(writers[c.steps[0].window].temporaries()[0], ownTemporary(path));
        EXPECT_NE(writers[1].temporaries()[0], writers[0].temporaries()[0]);

        const FilesBeside files = filesBeside(path);
        EXPECT_FALSE(files.temporaryLeft);
        for (int w = 0; w < 2; ++w) {
            SCOPED_TRACE("window " + std::to_string(w));
            bool kept = false;
            for (const auto& [version, delay] : files.delays)
                kept = kept || delay == delays[w];
            EXPECT_TRUE(kept) << "its edit is in no file";
            // Its own bytes were put in place: no failure caused by the other.
            EXPECT_TRUE(windows[w]->lastSaveOk) << windows[w]->configError;
            const std::string said = windows[w]->footer().right;
            EXPECT_TRUE(said == "Saved" || said.starts_with(kKeptNote)) << said;
        }
        for (const auto& [version, delay] : files.delays) {
            if (version == path) continue;
            const std::string note = kKeptNote + tildePath(version);
            EXPECT_TRUE(first.footer().right == note || second.footer().right == note)
                << version << " is named by no footer";
        }
    }
}

// A hand edit the app has not read, so that its save keeps a copy first.
constexpr const char* kHandEdit = "hook_delay = 30\n";

TEST(ConfigOnDisk, WhatASaveKeptIsWhatItKnowsNotALaterLook) {
    const struct {
        const char* name;
        // Done to the file in the instant after the copy was kept.
        std::function<void(const std::string& path, const std::string& dir)> meanwhile;
        // Where the file the save then finds in place ends up.
        std::function<std::string(const std::string& path, const std::string& dir)> keptAs;
        bool link;  // the configuration is a link afterwards
    } cases[] = {
        {"a second hand edit",
         [](const std::string& path, const std::string&) {
             test::writeFile(path + ".editor", "hook_delay = 50\n");
             fs::rename(path + ".editor", path);
         },
         [](const std::string& path, const std::string&) { return path + ".changed.1"; }, false},
        {"the file made a link to another",
         [](const std::string& path, const std::string& dir) {
             test::writeFile(dir + "/dotfiles/kestrelune.toml", "hook_delay = 50\n");
             fs::create_symlink("dotfiles/kestrelune.toml", path + ".link");
             fs::rename(path + ".link", path);
         },
         [](const std::string&, const std::string& dir) {
             return dir + "/dotfiles/kestrelune.toml.changed";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::AppConfigFile file("hook_delay = 7\n");
        const std::string& path = file.path;
        AppState state(nullptr);
        state.applyHomeActions(delayEdit(12));
        test::writeFile(path, kHandEdit);

        afterLink = [&] { c.meanwhile(path, file.dir.path()); };
        state.saveIfDirty();
        afterLink = nullptr;
        ASSERT_TRUE(state.lastSaveOk) << state.configError;
        EXPECT_EQ(test::readFile(path + ".changed"), kHandEdit);
        EXPECT_EQ(test::readFile(c.keptAs(path, file.dir.path())), "hook_delay = 50\n");
        EXPECT_EQ(config::loadConfig(path).hookDelay, 12);
        EXPECT_EQ(fs::is_symlink(path), c.link);
        EXPECT_EQ(state.footer().right, kKeptNote + tildePath(c.keptAs(path, file.dir.path())));
        EXPECT_FALSE(filesBeside(path).temporaryLeft);
    }
    EXPECT_FALSE(afterLink);
}

TEST(ConfigOnDisk, APutBackReplacesNothingAndSaysWhereItLeftAFile) {
    const std::string app = "hook_delay = 12\n";
    const std::string found = "hook_delay = 30\n";   // put in place during the save
    const std::string landed = "hook_delay = 50\n";  // put in place during the put-back
    const struct {
        const char* name;
        bool landsMeanwhile;
        bool putBackFails;
        int inPlace;                           // hook delay of the file in place afterwards
        std::optional<std::string> leftAside;  // what is left at the temporary name
        std::string said;                      // after the reason the copy failed
    } cases[] = {
        {"nothing put there meanwhile", false, false, 30, std::nullopt, ""},
        {"a file put there meanwhile", true, false, 30, landed,
         "; the file put in its place meanwhile is left as "},
        {"the put-back fails", false, true, 12, found, "; the version found on disk is left as "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::AppConfigFile file("hook_delay = 7\n");
        const std::string& path = file.path;
        const std::string temporary = ownTemporary(path);
        AppState state(nullptr);
        state.writeConfig = [&](const config::Config& config, const fs::path& to,
                                std::string& error, config::SavedConfig* saved) {
            test::writeFile(path + ".editor", found);
            fs::rename(path + ".editor", path);
            return config::saveConfig(config, to, error, saved);
        };
        int exchanges = 0;
        beforeRename = [&](const std::string&, const std::string& to, unsigned flags) {
            if (flags == RENAME_EXCHANGE && ++exchanges == 2 && c.putBackFails) return EIO;
            if (flags != RENAME_NOREPLACE || !to.starts_with(path + ".changed")) return 0;
            if (c.landsMeanwhile) {
                test::writeFile(path + ".editor", landed);
                fs::rename(path + ".editor", path);
            }
            return EIO;
        };
        state.applyHomeActions(delayEdit(12));
        state.saveIfDirty();
        beforeRename = nullptr;

        EXPECT_FALSE(state.lastSaveOk);
        const std::string reason = "cannot keep a copy of " + path + ": Input/output error";
        EXPECT_EQ(state.configError, reason + (c.said.empty() ? "" : c.said + temporary) +
                                         (c.putBackFails ? " (Input/output error)" : ""));
        EXPECT_EQ(config::loadConfig(path).hookDelay, c.inPlace);
        EXPECT_EQ(fs::exists(temporary), c.leftAside.has_value());
        if (c.leftAside) {
            EXPECT_EQ(test::readFile(temporary), *c.leftAside);
        }
        EXPECT_FALSE(fs::exists(path + ".changed"));

        // The edit still waits, and the next save keeps what is in place.
        state.applyHomeActions(delayEdit(13));
        state.saveIfDirty();
        EXPECT_TRUE(state.lastSaveOk) << state.configError;
        EXPECT_EQ(config::loadConfig(path).hookDelay, 13);
        if (c.inPlace != 12) {
            EXPECT_EQ(config::loadConfig(path + ".changed").hookDelay, c.inPlace);
        }
        if (c.leftAside) {
            EXPECT_EQ(test::readFile(temporary), *c.leftAside);
        }
    }
}

}  // namespace
}  // namespace kestrelune::ui
