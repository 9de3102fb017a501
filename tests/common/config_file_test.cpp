/*
 * Checks where the configuration file lives, how loadConfig turns TOML into a Config, and how
 * saveConfig writes one back. Loading starts from built-in values, clamps numbers, ignores values
 * of the wrong type, copies [defaults] into each [[game]], and refuses whole files that are
 * unreadable, too large, not UTF-8 or nested too deep. Saving writes a temporary file named by
 * ownTemp, which includes the pid, and renames it over the real file, following links to it and
 * keeping its mode. When a SavedConfig is passed, the save moves the old file aside instead.
 * loadText, numberField, expectSameProfile and everythingChanged feed the case tables, and the
 * death tests run in child processes so that stack and file-size limits affect only them.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>
#include <system_error>
#include <vector>

#include "common/config_file.h"
#include "tests/support/test_env.h"

namespace kestrelune::config {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// The temporary name this process's saves try first.
std::string ownTemp(const std::string& path) {
    // Each process starts from its own pid-suffixed name; when that name is taken, saves go on to
    // ".1", ".2" and so on, as the later cases show.
    return path + ".tmp" + std::to_string(::getpid());
}

// Whether any temporary file of a save is left beside `path`.
bool temporaryBeside(const std::string& path) {
    const fs::path file(path);
    // Any name that starts with the file name plus ".tmp" counts, so pid-suffixed and numbered
    // leftovers are both found.
    for (const fs::directory_entry& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".tmp"))
            return true;
    return false;
}

Config loadText(const std::string& text, std::string* error = nullptr) {
    // The folder exists only for this call; the returned Config is all that remains of it.
    TempDir dir;
    writeFile(dir.file("config.toml"), text);
    return loadConfig(dir.file("config.toml"), error);
}

// Numeric fields by their file key, so one table covers every clamp.
double numberField(const Profile& p, const std::string& key) {
    // Integer and floating fields are returned as double so that one case table can hold both.
    if (key == "multiplier") return p.multiplier;
    if (key == "max_multiplier") return p.maxMultiplier;
    if (key == "flow_scale") return p.flowScale;
    if (key == "min_base_fps") return p.minBaseFps;
    if (key == "render_scale") return p.renderScale;
    if (key == "sharpness") return p.sharpness;
    // A key missing from this list fails the test instead of quietly comparing against 0.
    ADD_FAILURE() << "unknown key " << key;
    return 0;
}

void expectSameProfile(const Profile& a, const Profile& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.match, b.match);
    EXPECT_EQ(a.frameGen, b.frameGen);
    EXPECT_EQ(a.multiplier, b.multiplier);
    EXPECT_EQ(a.flowScale, b.flowScale);
    EXPECT_EQ(a.performanceMode, b.performanceMode);
    EXPECT_EQ(a.hdr, b.hdr);
    EXPECT_EQ(a.presentMode, b.presentMode);
    EXPECT_EQ(a.adaptive, b.adaptive);
    EXPECT_EQ(a.maxMultiplier, b.maxMultiplier);
    EXPECT_EQ(a.minBaseFps, b.minBaseFps);
    EXPECT_EQ(a.frameGenGpu, b.frameGenGpu);
    EXPECT_EQ(a.reportGpu, b.reportGpu);
    EXPECT_EQ(a.displayOnFrameGenGpu, b.displayOnFrameGenGpu);
    EXPECT_EQ(a.scaling, b.scaling);
    EXPECT_EQ(a.renderScale, b.renderScale);
    EXPECT_EQ(a.sharpness, b.sharpness);
    EXPECT_EQ(a.fullscreenOnHook, b.fullscreenOnHook);
}

TEST(ConfigPath, EnvironmentDecidesTheLocation) {
    const std::string home = std::getenv("HOME");
    // Order of precedence: a non-empty KESTRELUNE_CONFIG is used as given. Otherwise a non-empty
    // XDG_CONFIG_HOME gets "/kestrelune/config.toml". Otherwise HOME gets
    // "/.config/kestrelune/config.toml", and an empty HOME falls back to /tmp.
    const struct {
        const char* config;
        const char* xdg;
        const char* homeValue;
        std::string expected;
    } cases[] = {
        {"/x/my.toml", "/xdg", nullptr, "/x/my.toml"},
        {"", "/xdg", nullptr, "/xdg/kestrelune/config.toml"},
        {nullptr, "", nullptr, home + "/.config/kestrelune/config.toml"},
        {nullptr, nullptr, "", "/tmp/.config/kestrelune/config.toml"},
    };
    for (const auto& c : cases) {
        ScopedEnv config("KESTRELUNE_CONFIG",
                         c.config ? std::optional<std::string>(c.config) : std::nullopt);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
        // HOME keeps its real value except in the case that empties it, so the third case expects
        // the real home folder.
        ScopedEnv homeEnv("HOME", c.homeValue ? std::optional<std::string>(c.homeValue)
                                              : std::optional<std::string>(home));
        EXPECT_EQ(configPath(), fs::path(c.expected));
    }
}

TEST(LoadConfig, EmptyFileGivesEveryDefault) {
    std::string error;
    // Empty text is valid TOML, so no error is reported and every value is the built-in one.
    const Config c = loadText("", &error);
    EXPECT_EQ(error, "");
    const Config fresh;
    EXPECT_EQ(c.hookMode, fresh.hookMode);
    EXPECT_EQ(c.hookDelay, fresh.hookDelay);
    EXPECT_TRUE(c.games.empty());
    expectSameProfile(c.defaults, fresh.defaults);
}

TEST(LoadConfig, NumbersAreClampedAndWrongTypesKeepTheBase) {
    // Bounds shown by the cases: multiplier 2–20, max_multiplier 2–8, flow_scale 0.25–1.0,
    // min_base_fps 0–240, render_scale 0.33–1.0 and sharpness 0–1. A value of the wrong type, or
    // NaN, keeps the built-in value instead, for example multiplier 2 or sharpness 0.5. Integers
    // are accepted for floating fields but floats are not accepted for integer ones. Integers
    // beyond 32 bits are clamped, so 2^32 + 5 gives 20 and not 5.
    const struct {
        const char* key;
        const char* value;
        double expected;
    } cases[] = {
        {"multiplier", "50", 20},         {"multiplier", "1", 2},
        {"multiplier", "-7", 2},          {"multiplier", "7", 7},
        {"multiplier", "3.0", 2},          // a float is another type
        {"multiplier", "\"5\"", 2},        //
        {"multiplier", "4294967301", 20},  // 2^32 + 5 saturates, it does not wrap to 5
        {"multiplier", "-4294967294", 2},  //
        {"max_multiplier", "1", 2},       {"max_multiplier", "9", 8},
        {"max_multiplier", "5", 5},       {"flow_scale", "1", 1.0},  // an integer is converted
        {"flow_scale", "\"0.5\"", 1.0},   {"flow_scale", "0.1", 0.25},
        {"flow_scale", "2.5", 1.0},       {"flow_scale", "0.5", 0.5},
        {"flow_scale", "nan", 1.0},  // NaN is a wrong value
        {"flow_scale", "inf", 1.0},       {"flow_scale", "-inf", 0.25},
        {"min_base_fps", "-1", 0},        {"min_base_fps", "1000", 240},
        {"min_base_fps", "30", 30},       {"min_base_fps", "59.5", 59.5},
        {"min_base_fps", "true", 0},      {"render_scale", "0.1", 0.33},
        {"render_scale", "2", 1.0},       {"render_scale", "0.5", 0.5},
        {"render_scale", "-nan", 1.0},    {"sharpness", "-0.5", 0},
        {"sharpness", "1.5", 1},          {"sharpness", "0.25", 0.25},
        {"sharpness", "[1]", 0.5},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("[defaults]\n") + c.key + " = " + c.value + "\n";
        std::string error;
        const Config config = loadText(text, &error);
        // A wrong type or an out-of-range value is dropped or clamped without any error text.
        EXPECT_EQ(error, "") << text;
        EXPECT_EQ(numberField(config.defaults, c.key), c.expected) << text;
    }
}

TEST(LoadConfig, RootKeys) {
    // Only the exact word "launch" sets hook mode 1; any other string, or a number, leaves 0.
    // hook_delay is clamped to 1–60 and keeps 10 when it is a float. An unknown version number is
    // accepted.
    const struct {
        const char* text;
        int hookMode;
        int hookDelay;
    } cases[] = {
        {"hook_mode = \"launch\"", 1, 10},
        {"hook_mode = \"LAUNCH\"", 0, 10},
        {"hook_mode = \"click\"", 0, 10},
        {"hook_mode = \"anything\"", 0, 10},
        {"hook_mode = 1", 0, 10},
        {"hook_delay = 0", 0, 1},
        {"hook_delay = 600", 0, 60},
        {"hook_delay = 30", 0, 30},
        {"hook_delay = 4294967297", 0, 60},
        {"hook_delay = 5.0", 0, 10},
        {"version = 99", 0, 10},
    };
    for (const auto& c : cases) {
        const Config config = loadText(std::string(c.text) + "\n");
        EXPECT_EQ(config.hookMode, c.hookMode) << c.text;
        EXPECT_EQ(config.hookDelay, c.hookDelay) << c.text;
    }
}

TEST(LoadConfig, WordsBooleansAndStrings) {
    // The base is a non-default value so that "keeps the inherited value" shows.
    const std::string base =
        "[defaults]\npresent_mode = \"mailbox\"\nscaling = \"nearest\"\nframe_gen = false\n"
        "frame_gen_gpu = \"aa\"\nreport_gpu = \"10de:1c03\"\n";
    // The words match only in lowercase. Present modes are fifo 0, fifo_relaxed 1, mailbox 2 and
    // immediate 3. Scaling words are off 0, fsr1 1, integer 2, nearest 3 and bilinear 4, and "ls1"
    // and "nis" also read as fsr1. Unknown words and non-strings keep the inherited value, and
    // frame_gen takes only a real boolean. The two GPU strings may be set empty, but other types
    // are ignored.
    const struct {
        const char* line;
        int presentMode;
        int scaling;
        bool frameGen;
        const char* frameGenGpu;
        const char* reportGpu;
    } cases[] = {
        {"", 2, 3, false, "aa", "10de:1c03"},
        {"present_mode = \"fifo\"", 0, 3, false, "aa", "10de:1c03"},
        {"present_mode = \"fifo_relaxed\"", 1, 3, false, "aa", "10de:1c03"},
        {"present_mode = \"immediate\"", 3, 3, false, "aa", "10de:1c03"},
        {"present_mode = \"Mailbox\"", 2, 3, false, "aa", "10de:1c03"},
        {"present_mode = \"FIFO\"", 2, 3, false, "aa", "10de:1c03"},
        {"present_mode = 0", 2, 3, false, "aa", "10de:1c03"},
        {"present_mode = \"?\"", 2, 3, false, "aa", "10de:1c03"},
        {"scaling = \"off\"", 2, 0, false, "aa", "10de:1c03"},
        {"scaling = \"fsr1\"", 2, 1, false, "aa", "10de:1c03"},
        {"scaling = \"integer\"", 2, 2, false, "aa", "10de:1c03"},
        {"scaling = \"bilinear\"", 2, 4, false, "aa", "10de:1c03"},
        {"scaling = \"ls1\"", 2, 1, false, "aa", "10de:1c03"},
        {"scaling = \"nis\"", 2, 1, false, "aa", "10de:1c03"},
        {"scaling = \"FSR1\"", 2, 3, false, "aa", "10de:1c03"},
        {"scaling = 1", 2, 3, false, "aa", "10de:1c03"},
        {"frame_gen = true", 2, 3, true, "aa", "10de:1c03"},
        {"frame_gen = 1", 2, 3, false, "aa", "10de:1c03"},
        {"frame_gen = \"true\"", 2, 3, false, "aa", "10de:1c03"},
        {"frame_gen_gpu = \"\"", 2, 3, false, "", "10de:1c03"},
        {"frame_gen_gpu = 5", 2, 3, false, "aa", "10de:1c03"},
        {"report_gpu = \"\"", 2, 3, false, "aa", ""},
        {"report_gpu = false", 2, 3, false, "aa", "10de:1c03"},
    };
    for (const auto& c : cases) {
        // Each case line goes into the single game, after the base [defaults].
        const std::string text = base + "\n[[game]]\nname = \"G\"\n" + c.line + "\n";
        std::string error;
        const Config config = loadText(text, &error);
        EXPECT_EQ(error, "") << c.line;
        ASSERT_EQ(config.games.size(), 1u) << c.line;
        const Profile& g = config.games[0];
        EXPECT_EQ(g.presentMode, c.presentMode) << c.line;
        EXPECT_EQ(g.scaling, c.scaling) << c.line;
        EXPECT_EQ(g.frameGen, c.frameGen) << c.line;
        EXPECT_EQ(g.frameGenGpu, c.frameGenGpu) << c.line;
        EXPECT_EQ(g.reportGpu, c.reportGpu) << c.line;
    }
}

TEST(LoadConfig, EveryBooleanKeyIsRead) {
    const Config config = loadText(
        "[defaults]\nframe_gen = false\nperformance_mode = true\nhdr = true\nadaptive = true\n"
        "display_on_frame_gen_gpu = true\nfullscreen_on_hook = false\n");
    const Profile& p = config.defaults;
    EXPECT_FALSE(p.frameGen);
    EXPECT_TRUE(p.performanceMode);
    EXPECT_TRUE(p.hdr);
    EXPECT_TRUE(p.adaptive);
    EXPECT_TRUE(p.displayOnFrameGenGpu);
    EXPECT_FALSE(p.fullscreenOnHook);
}

TEST(LoadConfig, GameProfilesInheritFromDefaults) {
    // In [defaults], name and match are ignored. The first game only inherits. The second
    // overrides some keys, one with NaN and one with an unknown scaling word.
    const Config config = loadText(R"(
[defaults]
multiplier = 4
flow_scale = 0.5
hdr = true
scaling = "fsr1"
name = "Renamed"
match = ["ignored.exe"]

[[game]]
name = "Inherits"
match = ["a.exe", "B.EXE"]

[[game]]
name = "Overrides"
multiplier = 3
flow_scale = nan
hdr = false
scaling = "nope"
)");
    EXPECT_EQ(config.defaults.name, "Default");
    EXPECT_TRUE(config.defaults.match.empty());
    EXPECT_EQ(config.defaults.multiplier, 4);
    ASSERT_EQ(config.games.size(), 2u);
    const Profile& inherits = config.games[0];
    EXPECT_EQ(inherits.name, "Inherits");
    EXPECT_EQ(inherits.match, (std::vector<std::string>{"a.exe", "B.EXE"}));
    EXPECT_EQ(inherits.multiplier, 4);  // from [defaults], not the built-in 2
    EXPECT_EQ(inherits.flowScale, 0.5);
    EXPECT_TRUE(inherits.hdr);
    EXPECT_EQ(inherits.scaling, kScalingFsr1);
    const Profile& overrides = config.games[1];
    EXPECT_EQ(overrides.multiplier, 3);
    EXPECT_EQ(overrides.flowScale, 0.5);  // NaN keeps the inherited value
    EXPECT_FALSE(overrides.hdr);
    // The unknown word "nope" keeps the fsr1 inherited from [defaults].
    EXPECT_EQ(overrides.scaling, kScalingFsr1);
    EXPECT_TRUE(overrides.match.empty());  // never inherited
}

TEST(LoadConfig, MalformedGameEntriesAreDropped) {
    // A game is dropped when it has no name, its name is "Default" or empty, its name is not a
    // string, or it is not a table. A single [game] table or a scalar game gives no games. A match
    // that is not an array of only strings leaves match empty but keeps the game. Duplicate names
    // are both kept.
    const struct {
        const char* text;
        std::vector<std::string> names;
        std::vector<std::string> firstMatch;
    } cases[] = {
        {"[[game]]\nmultiplier = 3\n[[game]]\nname = \"Ok\"\n", {"Ok"}, {}},
        {"[[game]]\nname = \"Default\"\n[[game]]\nname = \"\"\n", {}, {}},
        {"[[game]]\nname = 5\n[[game]]\nname = \"Ok\"\n", {"Ok"}, {}},
        {"game = [ { name = \"A\" }, 5, \"B\" ]\n", {"A"}, {}},
        {"[game]\nname = \"Single\"\n", {}, {}},  // a table, not an array of tables
        {"game = 3\n", {}, {}},
        {"[[game]]\nname = \"M\"\nmatch = [\"a.exe\", 5]\n", {"M"}, {}},
        {"[[game]]\nname = \"M\"\nmatch = \"a.exe\"\n", {"M"}, {}},
        {"[[game]]\nname = \"M\"\nmatch = [\"x\", \"y\"]\n", {"M"}, {"x", "y"}},
        {"[[game]]\nname = \"Same\"\n[[game]]\nname = \"Same\"\n", {"Same", "Same"}, {}},
    };
    for (const auto& c : cases) {
        std::string error;
        const Config config = loadText(c.text, &error);
        EXPECT_EQ(error, "") << c.text;
        std::vector<std::string> names;
        for (const Profile& g : config.games)
            names.push_back(g.name);
        EXPECT_EQ(names, c.names) << c.text;
        if (!config.games.empty()) {
            // The match is compared only when some game remained.
            EXPECT_EQ(config.games[0].match, c.firstMatch) << c.text;
        }
    }
}

TEST(LoadConfig, OnlyAMissingFileGivesDefaultsWithoutError) {
    TempDir dir;
    std::string error;
    // A missing file gives the built-in multiplier 2 with no error, and so does a link to a
    // missing file.
    EXPECT_EQ(loadConfig(dir.file("missing.toml"), &error).defaults.multiplier, 2);
    EXPECT_EQ(error, "");
    EXPECT_NO_THROW(loadConfig(dir.file("missing.toml")));  // no error output at all
    fs::create_symlink(dir.file("nowhere.toml"), dir.file("dangling.toml"));
    EXPECT_EQ(loadConfig(dir.file("dangling.toml"), &error).defaults.multiplier, 2);
    EXPECT_EQ(error, "");

    // A path that cannot be looked at is no missing file either.
    fs::create_symlink(dir.file("loop-b.toml"), dir.file("loop-a.toml"));
    fs::create_symlink(dir.file("loop-a.toml"), dir.file("loop-b.toml"));
    writeFile(dir.file("file"), "");
    for (const auto& [path, reason] :
         {std::pair{dir.file("loop-a.toml"), "Too many levels of symbolic links"},
          std::pair{dir.file("file/config.toml"), "Not a directory"}}) {
        error.clear();
        // A link loop or a parent that is a file is not treated as missing: the error reads
        // "cannot open <path>: <system text>" and the values stay built-in.
        EXPECT_EQ(loadConfig(path, &error).defaults.multiplier, 2) << path;
        EXPECT_EQ(error, "cannot open " + path + ": " + reason);
    }

    // Something else in the file's place is named, not shown as defaults.
    const std::string fifo = dir.file("fifo.toml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.file("dir.toml"));
    fs::create_symlink(fifo, dir.file("link-to-fifo.toml"));
    for (const std::string& path : {dir.file("dir.toml"), fifo, dir.file("link-to-fifo.toml")}) {
        error.clear();
        const Config c = loadConfig(path, &error);  // a FIFO must not block
        // The message names the path as given, including the link's own name, unlike saves, which
        // name the file a link leads to.
        EXPECT_EQ(error, path + " is not a regular file") << path;
        EXPECT_EQ(c.defaults.multiplier, 2) << path;
    }
}

TEST(LoadConfig, MalformedFileGivesDefaultsAndTheParserText) {
    std::string error;
    const Config c = loadText("[defaults]\nmultiplier = 5\nthis is not toml\n", &error);
    // A parse error starts with "[error]". Nothing from the file is applied, not even the
    // multiplier 5 set before the bad line.
    EXPECT_EQ(error.rfind("[error]", 0), 0u) << error;
    EXPECT_EQ(c.defaults.multiplier, 2);
    EXPECT_TRUE(c.games.empty());
    // Text that cannot be parsed at all still does not throw.
    EXPECT_NO_THROW(loadText("= =\n"));
}

// Every field differs from its built-in value, and the two games differ from [defaults] and from
// each other. The first name holds quotes, a backslash and a non-ASCII UTF-8 character, and a
// match holds backslashes, so string escaping is exercised. Multiplier 20 and min_base_fps 240 sit
// on the upper bounds, and the report string with extra colons is kept as text.
Config everythingChanged() {
    Config c;
    c.hookMode = 1;
    c.hookDelay = 42;
    Profile& d = c.defaults;
    d.frameGen = false;
    d.multiplier = 5;
    d.flowScale = 0.3;
    d.performanceMode = true;
    d.hdr = true;
    d.presentMode = kPresentImmediate;
    d.adaptive = true;
    d.maxMultiplier = 3;
    d.minBaseFps = 47.25;
    d.frameGenGpu = "00112233445566778899aabbccddeeff";
    d.reportGpu = "1002:73ff";
    d.displayOnFrameGenGpu = true;
    d.scaling = kScalingBilinear;
    d.renderScale = 0.66;
    d.sharpness = 0.1;
    d.fullscreenOnHook = false;
    Profile a = d;
    a.name = "Alpha \"quoted\" \\ \xC3\xA9";
    a.match = {"C:\\Alpha.exe", "alpha"};
    a.multiplier = 20;
    a.scaling = kScalingInteger;
    a.presentMode = kPresentFifoRelaxed;
    a.reportGpu = "";
    a.frameGenGpu = "";
    Profile b = d;
    b.name = "Beta";
    b.match = {};
    b.frameGen = true;
    b.flowScale = 0.25;
    b.minBaseFps = 240;
    b.reportGpu = "10de:2882:My GPU: custom";
    c.games = {a, b};
    return c;
}

// What a file says before a text problem is not applied: the file is
// refused whole, with one line that names it and the line.
TEST(LoadConfig, TextTheParserMustNotSeeGivesDefaultsAndOneLine) {
    const std::string start = "[defaults]\nmultiplier = 5\n";
    const struct {
        std::string text, reason;
    } cases[] = {
        {start + "x = " + std::string(33, '[') + std::string(33, ']') + "\n",
         "line 3: arrays, tables or dotted keys nested deeper than 32 levels"},
        {start + "name = 'caf\xE9'\n", "line 3: the text is not valid UTF-8"},
        {start + "# \xFF\n", "line 3: the text is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("config.toml");
        writeFile(path, c.text);
        std::string error;
        const Config config = loadConfig(path, &error);
        EXPECT_EQ(error, "[error] " + path + " " + c.reason);
        EXPECT_EQ(config.defaults.multiplier, 2) << c.reason;
    }
}

// The layer reads the file on whatever thread creates a Vulkan instance; a
// game's worker thread may have a stack of a few hundred KiB.
TEST(LoadConfigDeathTest, HostileNestingIsRefusedOnASmallStack) {
    // A key made of 5001 dotted parts.
    const std::string dotted = [] {
        std::string key = "k";
        for (int i = 0; i < 5000; ++i)
            key += ".k";
        return key;
    }();
    // Four deep shapes: 200 nested arrays, 800 nested inline tables, the dotted key as a key, and
    // the dotted key as a table header. Each must end in the nesting error.
    const std::string texts[] = {
        "a = " + std::string(200, '[') + std::string(200, ']') + "\n",
        [] {
            std::string text = "a = ";
            for (int i = 0; i < 800; ++i)
                text += "{b=";
            return text + "1" + std::string(800, '}') + "\n";
        }(),
        dotted + " = 1\n",
        "[" + dotted + "]\n",
    };
    TempDir dir;
    std::vector<std::string> paths;
    for (const std::string& text : texts) {
        paths.push_back(dir.file("c" + std::to_string(paths.size()) + ".toml"));
        writeFile(paths.back(), text);
    }
    // Every file is loaded on a thread with a 256 KiB stack. The child exits 0 only if each load
    // gave the nesting error, 2 if one did not, and 3 if the thread could not start. A stack
    // overflow kills the child by a signal, so that also fails the test.
    const auto loadOnSmallStack = [&paths] {
        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        ::pthread_attr_setstacksize(&attr, 256 * 1024);
        pthread_t thread;
        auto* all = &paths;
        const auto body = [](void* arg) -> void* {
            for (const std::string& path : *static_cast<std::vector<std::string>*>(arg)) {
                std::string error;
                (void)loadConfig(path, &error);
                if (error.find("nested deeper") == std::string::npos) std::_Exit(2);
            }
            return nullptr;
        };
        if (::pthread_create(&thread, &attr, body, all) != 0) std::_Exit(3);
        ::pthread_join(thread, nullptr);
        std::_Exit(0);
    };
    EXPECT_EXIT(loadOnSmallStack(), ::testing::ExitedWithCode(0), "");
}

TEST(LoadConfig, FilesBeyond256KiBAreRefused) {
    TempDir dir;
    const std::size_t cap = 256 * 1024;
    const std::string start = "hook_delay = 7\n#";
    // start is 16 bytes, so 16 + (262144 − 16 − 1) + 1 gives exactly 262144 bytes, which is
    // accepted.
    const std::string atCap = start + std::string(cap - start.size() - 1, 'x') + "\n";
    writeFile(dir.file("at.toml"), atCap);
    // One byte more, 262145, is refused with "is too large", and the built-in delay 10 is used.
    writeFile(dir.file("over.toml"), atCap + "\n");
    std::string error;
    EXPECT_EQ(loadConfig(dir.file("at.toml"), &error).hookDelay, 7);
    EXPECT_EQ(error, "");
    EXPECT_EQ(loadConfig(dir.file("over.toml"), &error).hookDelay, 10);
    EXPECT_EQ(error, dir.file("over.toml") + " is too large");
}

// A decimal comma and dots between thousands, as a German locale has, without
// needing one installed on the machine.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// A game may set the global C++ locale; the layer then reads inside it.
class GlobalLocale {
public:
    // std::locale::global returns the locale it replaces; that locale is kept so the destructor
    // can restore it.
    explicit GlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
    ~GlobalLocale() { std::locale::global(previous_); }
    GlobalLocale(const GlobalLocale&) = delete;
    GlobalLocale& operator=(const GlobalLocale&) = delete;

private:
    std::locale previous_;
};

const std::locale& commaLocale() {
    // The facet created with new is owned by the locale. The static is built once and shared by
    // both locale tests.
    static const std::locale locale(std::locale::classic(), new CommaDecimal);
    return locale;
}

TEST(LoadConfig, FloatsReadTheSameUnderACommaDecimalLocale) {
    // The cases cover TOML float forms: exponents, a leading +, and underscores between digits
    // ("4_7.2_5" gives 47.25). They also cover clamping (1000 gives 240, -0.0 gives 0.25, -inf
    // gives 0, inf gives 1.0), and nan keeps the built-in value.
    const struct {
        const char* key;
        const char* value;
        double expected;
    } cases[] = {
        {"flow_scale", "0.5", 0.5},       {"min_base_fps", "47.5", 47.5},
        {"render_scale", "0.75", 0.75},   {"sharpness", "0.1234567890123", 0.1234567890123},
        {"min_base_fps", "1.25e1", 12.5}, {"sharpness", "5E-1", 0.5},
        {"flow_scale", "+0.5", 0.5},      {"min_base_fps", "4_7.2_5", 47.25},
        {"min_base_fps", "1_000.0", 240}, {"flow_scale", "-0.0", 0.25},
        {"min_base_fps", "-inf", 0},      {"render_scale", "inf", 1.0},
        {"flow_scale", "nan", 1.0},
    };
    for (const auto& c : cases) {
        const std::string line = std::string(c.key) + " = " + c.value + "\n";
        // In the defaults and, differently, in a game profile.
        const std::string text = "[defaults]\n" + line + "[[game]]\nname = \"G\"\n" + line +
                                 "multiplier = 3\nmax_multiplier = 4\n";
        std::string classicError;
        const Config classic = loadText(text, &classicError);
        EXPECT_EQ(classicError, "") << line;
        EXPECT_EQ(numberField(classic.defaults, c.key), c.expected) << line;
        Config comma;
        std::string commaError;
        {
            // Only the load runs under the comma locale; the comparisons run after it has been
            // restored.
            const GlobalLocale german(commaLocale());
            comma = loadText(text, &commaError);
        }
        EXPECT_EQ(commaError, "") << line;
        expectSameProfile(comma.defaults, classic.defaults);
        ASSERT_EQ(comma.games.size(), 1u) << line;
        expectSameProfile(comma.games[0], classic.games[0]);
        EXPECT_EQ(comma.games[0].multiplier, 3);
    }
}

TEST(SaveConfig, WrittenTextDoesNotDependOnTheGlobalLocale) {
    TempDir dir;
    const Config original = everythingChanged();
    std::string error;
    ASSERT_TRUE(saveConfig(original, dir.file("classic.toml"), error)) << error;
    Config back;
    {
        const GlobalLocale german(commaLocale());
        ASSERT_TRUE(saveConfig(original, dir.file("comma.toml"), error)) << error;
        back = loadConfig(dir.file("comma.toml"));
    }
    // The same bytes under both locales show that numbers are formatted without the global locale.
    EXPECT_EQ(readFile(dir.file("comma.toml")), readFile(dir.file("classic.toml")));
    expectSameProfile(back.defaults, original.defaults);
    ASSERT_EQ(back.games.size(), 2u);
    expectSameProfile(back.games[1], original.games[1]);
}

TEST(SaveConfig, RoundTripOfAFullyChangedConfig) {
    TempDir dir;
    const std::string path = dir.file("sub/dir/config.toml");  // parents are created
    const Config original = everythingChanged();
    std::string error;
    ASSERT_TRUE(saveConfig(original, path, error)) << error;

    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind(kConfigHeader, 0), 0u);
    EXPECT_NE(text.find("version = 1"), std::string::npos);
    EXPECT_NE(text.find("hook_mode = \"launch\""), std::string::npos);
    EXPECT_NE(text.find("[[game]]"), std::string::npos);
    EXPECT_FALSE(temporaryBeside(path));
    // A new file gets the mode any new file of the user gets.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    std::string loadError;
    const Config back = loadConfig(path, &loadError);
    EXPECT_EQ(loadError, "");
    EXPECT_EQ(back.hookMode, 1);
    EXPECT_EQ(back.hookDelay, 42);
    expectSameProfile(back.defaults, original.defaults);
    ASSERT_EQ(back.games.size(), 2u);
    expectSameProfile(back.games[0], original.games[0]);
    expectSameProfile(back.games[1], original.games[1]);
}

TEST(SaveConfig, WhatIsAndIsNotWritten) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    Config c;
    c.defaults.name = "Something";  // defaults never carry a name or match
    c.defaults.match = {"x.exe"};
    c.defaults.presentMode = 9;  // out of range: "?"
    c.defaults.scaling = -1;
    std::string error;
    ASSERT_TRUE(saveConfig(c, path, error)) << error;
    const std::string text = readFile(path);
    EXPECT_EQ(text.find("name"), std::string::npos);
    EXPECT_EQ(text.find("match"), std::string::npos);
    // An empty report_gpu is left out, while an empty frame_gen_gpu is written as "".
    EXPECT_EQ(text.find("report_gpu"), std::string::npos);  // empty: not written
    EXPECT_NE(text.find("frame_gen_gpu = \"\""), std::string::npos);
    // No games are written as an empty array.
    EXPECT_NE(text.find("game = []"), std::string::npos);
    EXPECT_NE(text.find("present_mode = \"?\""), std::string::npos);
    EXPECT_NE(text.find("scaling = \"?\""), std::string::npos);
    EXPECT_NE(text.find("hook_mode = \"click\""), std::string::npos);

    const Config back = loadConfig(path);
    EXPECT_TRUE(back.games.empty());
    // "?" is an unknown word when read back, so the built-in fifo and off apply.
    EXPECT_EQ(back.defaults.presentMode, kPresentFifo);  // "?" reads as unknown
    EXPECT_EQ(back.defaults.scaling, kScalingOff);
}

TEST(SaveConfig, OldWordsAndDroppedEntriesVanishOnSave) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    // The file holds a comment, an unknown key, the old word "nis", a name in [defaults] and a
    // game named "Default". A load followed by a save writes only what loading kept, with "nis"
    // written as "fsr1".
    writeFile(path,
              "# my own comment\nunknown = 1\n[defaults]\nscaling = \"nis\"\nname = \"X\"\n"
              "[[game]]\nname = \"Default\"\n[[game]]\nname = \"Kept\"\n");
    std::string error;
    ASSERT_TRUE(saveConfig(loadConfig(path), path, error)) << error;
    const std::string text = readFile(path);
    EXPECT_NE(text.find("scaling = \"fsr1\""), std::string::npos);
    EXPECT_EQ(text.find("nis"), std::string::npos);
    EXPECT_EQ(text.find("my own comment"), std::string::npos);
    EXPECT_EQ(text.find("unknown"), std::string::npos);
    EXPECT_EQ(text.find("\"Default\""), std::string::npos);
    EXPECT_NE(text.find("\"Kept\""), std::string::npos);
}

TEST(SaveConfig, FailuresLeaveTheOldFileUntouched) {
    TempDir dir;
    const Config c = everythingChanged();
    std::string error;

    // The parent is a regular file: even root cannot write below it.
    writeFile(dir.file("blocker"), "x");
    const std::string underFile = dir.file("blocker/config.toml");
    EXPECT_FALSE(saveConfig(c, underFile, error));
    // The first step to fail is creating the temporary file, so the error names ownTemp and not
    // the target.
    EXPECT_EQ(error, "cannot write " + ownTemp(underFile));

    // A directory in the file's place is refused before anything is written.
    const std::string dirTarget = dir.file("target.toml");
    fs::create_directories(dirTarget + "/inside");
    error.clear();
    EXPECT_FALSE(saveConfig(c, dirTarget, error));
    // The target is checked before any temporary file is made, so nothing is written beside it.
    EXPECT_EQ(error, dirTarget + " is not a regular file");
    EXPECT_TRUE(fs::is_directory(dirTarget + "/inside"));
    EXPECT_FALSE(temporaryBeside(dirTarget));
}

TEST(SaveConfigDeathTest, WriteFailureNamesTheTemporaryFile) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    writeFile(path, "hook_delay = 7\n");
    // In a child of its own: a file size limit makes the write itself fail.
    const auto saveWithTinyFileLimit = [&path] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 16;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool saved = saveConfig(everythingChanged(), path, error);
        std::_Exit(!saved && error == "write failed for " + ownTemp(path) ? 0 : 1);
    };
    EXPECT_EXIT(saveWithTinyFileLimit(), ::testing::ExitedWithCode(0), "");
    // After the failed write the old text is intact and the temporary file has been removed.
    EXPECT_EQ(readFile(path), "hook_delay = 7\n");
    EXPECT_FALSE(temporaryBeside(path));
}

TEST(SaveConfig, TheFileKeepsTheModeItHadButStaysOpenToItsOwner) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    const struct {
        unsigned before, after;
    } cases[] = {{0644, 0644}, {0640, 0640}, {0600, 0600}, {0000, 0600}, {0444, 0644}};
    for (const auto& c : cases) {
        writeFile(path, "hook_delay = 7\n");
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        std::string error;
        ASSERT_TRUE(saveConfig(everythingChanged(), path, error)) << error;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.after) << std::oct << c.before;
        // Reading back as the owner shows that the new text landed and can be read.
        EXPECT_EQ(loadConfig(path).hookDelay, everythingChanged().hookDelay);
    }
}

TEST(SaveConfig, ALinkStaysALinkAndTheFileItPointsToTakesTheSave) {
    // In the links table, a leading "@/" marks an absolute link. substr(2) removes it, so the rest
    // is resolved inside the test folder. Other targets are relative to conf/.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link -> what it holds
        std::string file;  // where the configuration's bytes live
        bool fileExists;
    } cases[] = {
        {"absolute",
         {{"config.toml", "@/dotfiles/kestrelune.toml"}},
         "dotfiles/kestrelune.toml",
         true},
        {"relative",
         {{"config.toml", "../dotfiles/kestrelune.toml"}},
         "dotfiles/kestrelune.toml",
         true},
        {"a chain",
         {{"config.toml", "mid.toml"}, {"mid.toml", "../dotfiles/kestrelune.toml"}},
         "dotfiles/kestrelune.toml",
         true},
        {"to a file not made yet",
         {{"config.toml", "../dotfiles/new/kestrelune.toml"}},
         "dotfiles/new/kestrelune.toml",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.file("conf"));
        fs::create_directories(dir.file("dotfiles"));
        for (const auto& [link, to] : c.links) {
            const std::string held = to[0] == '@' ? dir.file(to.substr(2)) : to;
            fs::create_symlink(held, dir.file("conf/" + link));
        }
        const std::string file = dir.file(c.file);
        if (c.fileExists) writeFile(file, "hook_delay = 7\n");
        const std::string path = dir.file("conf/config.toml");

        std::string error;
        ASSERT_TRUE(saveConfig(everythingChanged(), path, error)) << error;
        for (const auto& [link, to] : c.links)
            EXPECT_TRUE(fs::is_symlink(dir.file("conf/" + link))) << link;
        // The new text is read through the link and at the real file, and no temporary file is
        // left beside either.
        EXPECT_EQ(loadConfig(file).hookDelay, everythingChanged().hookDelay);
        EXPECT_EQ(loadConfig(path).hookDelay, everythingChanged().hookDelay);
        EXPECT_FALSE(temporaryBeside(file));
        EXPECT_FALSE(temporaryBeside(path));

        // Saved for a caller that follows the file: the old file is handed
        // over beside the new one, which is what the record says was written.
        const std::string before = readFile(file);
        SavedConfig saved;
        // With a SavedConfig, the target is the file the links lead to, and the text and inode
        // match what is on disk. The old content has moved to displaced, and the link still
        // exists.
        ASSERT_TRUE(saveConfig(Config{}, path, error, &saved)) << error;
        EXPECT_TRUE(fs::equivalent(saved.target, file));
        EXPECT_EQ(saved.text, readFile(file));
        EXPECT_EQ(saved.stamp.inode, stampOf(file).inode);
        ASSERT_TRUE(saved.displaced);
        EXPECT_EQ(readFile(saved.displaced->string()), before);
        EXPECT_TRUE(fs::is_symlink(path));
    }
}

TEST(SaveConfig, OnlyARegularFileIsReplaced) {
    TempDir dir;
    const std::string fifo = dir.file("fifo.toml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir.file("dir.toml/inside"));
    fs::create_symlink(fifo, dir.file("link-to-fifo.toml"));
    // Named by its plain path, not through the link's "..".
    fs::create_directories(dir.file("conf"));
    fs::create_symlink("../dir.toml", dir.file("conf/up-to-dir.toml"));
    // For links, the message names the file the link leads to, and for "../dir.toml" that is the
    // plain path without "..". None of the four is changed.
    const struct {
        std::string path, named;
    } cases[] = {
        {fifo, fifo},
        {dir.file("dir.toml"), dir.file("dir.toml")},
        {dir.file("link-to-fifo.toml"), fifo},
        {dir.file("conf/up-to-dir.toml"), dir.file("dir.toml")},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(saveConfig(everythingChanged(), c.path, error)) << c.path;
        EXPECT_EQ(error, c.named + " is not a regular file");
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(fs::is_directory(dir.file("dir.toml/inside")));
    EXPECT_TRUE(fs::is_symlink(dir.file("link-to-fifo.toml")));

    // A circle of links ends in an error, not in a file.
    fs::create_symlink(dir.file("b.toml"), dir.file("a.toml"));
    fs::create_symlink(dir.file("a.toml"), dir.file("b.toml"));
    std::string error;
    EXPECT_FALSE(saveConfig(everythingChanged(), dir.file("a.toml"), error));
    // The message is the path followed by the system text for ELOOP, and the link is still in
    // place.
    EXPECT_EQ(error, dir.file("a.toml") + ": " + std::generic_category().message(ELOOP));
    EXPECT_TRUE(fs::is_symlink(dir.file("a.toml")));
}

TEST(SaveConfig, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    writeFile(dir.file("victim"), "precious");
    // A link stands at this process's first temporary name. The save uses another name, and the
    // link and the file it points to are left as they were.
    fs::create_symlink(dir.file("victim"), ownTemp(path));
    std::string error;
    ASSERT_TRUE(saveConfig(Config{}, path, error)) << error;
    EXPECT_EQ(readFile(dir.file("victim")), "precious");
    EXPECT_TRUE(fs::is_symlink(ownTemp(path)));
    EXPECT_EQ(loadConfig(path).hookDelay, 10);
}

TEST(SaveConfig, ATakenTemporaryNameIsNeverRemoved) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    const std::string before = "hook_delay = 7\n";
    writeFile(path, before);
    // Left by a writer that died under this pid, halfway through its file.
    writeFile(ownTemp(path), "hook_delay = 1");
    // ".1" is a directory, so the next free name is ".2".
    fs::create_directories(ownTemp(path) + ".1/inside");

    // A save exchanges the file in place for its own, and the program dies
    // before it can look at the file it moved aside.
    Config first;
    first.hookDelay = 20;
    std::string error;
    SavedConfig saved;
    ASSERT_TRUE(saveConfig(first, path, error, &saved)) << error;
    ASSERT_TRUE(saved.displaced);
    // The old content moved to ".2", the first free name.
    EXPECT_EQ(*saved.displaced, ownTemp(path) + ".2");
    EXPECT_EQ(readFile(saved.displaced->string()), before);

    // Neither a later save in this process nor one after a restart takes
    // any of it away.
    Config later;
    later.hookDelay = 30;
    // A save without SavedConfig writes under a free name and renames it over the target, so the
    // names already taken stay as they are.
    ASSERT_TRUE(saveConfig(later, path, error)) << error;
    // The child has a different pid, so its first temporary name differs from this process's, just
    // as after a restart.
    EXPECT_EXIT(
        {
            Config restarted;
            restarted.hookDelay = 40;
            std::string childError;
            std::_Exit(saveConfig(restarted, path, childError) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(loadConfig(path).hookDelay, 40);
    EXPECT_EQ(readFile(saved.displaced->string()), before);
    EXPECT_EQ(readFile(ownTemp(path)), "hook_delay = 1");
    EXPECT_TRUE(fs::is_directory(ownTemp(path) + ".1/inside"));
    // No ".3" is left, because the later save in this process wrote there and renamed it over the
    // target.
    EXPECT_FALSE(fs::exists(ownTemp(path) + ".3"));
}

TEST(SaveConfig, TextThatWouldNotReadBackIsNotSaved) {
    TempDir dir;
    const std::string path = dir.file("config.toml");
    writeFile(path, "hook_delay = 7\n");
    Config c;
    Profile g;
    g.name = "Game";
    g.match = {"bad\xFF.exe"};  // program names can be any bytes; TOML wants UTF-8
    c.games.push_back(g);
    std::string error;
    // The generated text is parsed before it is written. A match that is not UTF-8 makes the save
    // fail with the parser's error line, and the old file is left as it was.
    EXPECT_FALSE(saveConfig(c, path, error));
    EXPECT_EQ(
        error.rfind("the configuration would not read back, not saved: [error] " + path + " line ",
                    0),
        0u)
        << error;
    EXPECT_TRUE(error.ends_with(": the text is not valid UTF-8")) << error;
    EXPECT_EQ(readFile(path), "hook_delay = 7\n");
}

}  // namespace
}  // namespace kestrelune::config
