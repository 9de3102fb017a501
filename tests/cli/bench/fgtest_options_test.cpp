/*
 * Checks how fgtest's arguments are read and how bad arguments end the command. parseFgTestOptions
 * is given an empty list to check its defaults, then a table of argument lists, each either parsed
 * with its values checked or refused as a whole. fgtestCommand is then run on bad options and
 * scenes, and each must print the usage text on stdout and return 1.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/bench/fgtest.h"
#include "cli/bench/fgtest_options.h"
#include "cli/usage.h"

namespace kestrelune::cli {
namespace {

using Args = std::vector<std::string>;

// With no arguments every field holds its default, and every flag is off.
TEST(FgTestOptions, DefaultsWithoutArguments) {
    const auto o = parseFgTestOptions({});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->width, 1280u);
    EXPECT_EQ(o->height, 720u);
    EXPECT_EQ(o->multiplier, 2);
    EXPECT_EQ(o->flow, 1.0f);
    EXPECT_EQ(o->scene, "slide");
    EXPECT_EQ(o->frames, 12u);
    EXPECT_EQ(o->bench, 0u);
    EXPECT_TRUE(o->gpu.empty());
    EXPECT_TRUE(o->outDir.empty());
    EXPECT_TRUE(o->clips.empty());
    EXPECT_TRUE(o->saveClip.empty());
    EXPECT_FALSE(o->performance || o->varied || o->quiet || o->debug || o->allFrames || o->depth ||
                 o->noDepth || o->even);
}

// Each case either parses, and its check then reads the stored value, or returns no options at
// all; the check runs only on success.
TEST(FgTestOptions, NumbersAreReadWholeAndInsideTheirRange) {
    struct Case {
        Args args;
        bool ok;
        std::function<void(const FgTestOptions&)> check;
    };
    // Tested values of -m: 2, 4 and 8 are accepted; 1 and 12 are refused, as is any text that is
    // not a whole number, a negative number, or a number too big for 32 bits.
    const std::vector<Case> cases = {
        {{"-m", "4"}, true, [](auto& o) { EXPECT_EQ(o.multiplier, 4); }},
        {{"-m", "2"}, true, [](auto& o) { EXPECT_EQ(o.multiplier, 2); }},
        {{"-m", "8"}, true, [](auto& o) { EXPECT_EQ(o.multiplier, 8); }},
        {{"-m", "1"}, false, nullptr},
        {{"-m", "12"}, false, nullptr},
        {{"-m"}, false, nullptr},
        {{"-m", "abc"}, false, nullptr},
        {{"-m", "4x"}, false, nullptr},
        {{"-m", "-3"}, false, nullptr},
        {{"-m", "4294967298"}, false, nullptr},
        {{"--frames", "2"}, true, [](auto& o) { EXPECT_EQ(o.frames, 4u); }},
        {{"--frames", "100"}, true, [](auto& o) { EXPECT_EQ(o.frames, 100u); }},
        {{"--frames", "2147483647"}, true, [](auto& o) { EXPECT_EQ(o.frames, 2147483647u); }},
        {{"--frames"}, false, nullptr},
        {{"--frames", "12 "}, false, nullptr},
        {{"--frames", "-1"}, false, nullptr},
        {{"--frames", "2147483648"}, false, nullptr},
        {{"--bench", "20"}, true, [](auto& o) { EXPECT_EQ(o.bench, 20u); }},
        {{"--bench", "0"}, true, [](auto& o) { EXPECT_EQ(o.bench, 0u); }},
        {{"--bench"}, false, nullptr},
        {{"--bench", "1e3"}, false, nullptr},
        {{"--bench", "-5"}, false, nullptr},
        {{"--size", "640x360"},
         true,
         [](auto& o) {
             EXPECT_EQ(o.width, 640u);
             EXPECT_EQ(o.height, 360u);
         }},
        {{"--size", "4294967295x1"}, true, [](auto& o) { EXPECT_EQ(o.width, 4294967295u); }},
        {{"--size", "640x"}, false, nullptr},
        {{"--size", "640"}, false, nullptr},
        {{"--size", "x360"}, false, nullptr},
        {{"--size", "640x360x"}, false, nullptr},
        {{"--size", "640X360"}, false, nullptr},
        {{"--size", "0x360"}, false, nullptr},
        {{"--size"}, false, nullptr},
        {{"--size", "-640x360"}, false, nullptr},
        {{"--size", "640x-360"}, false, nullptr},
        {{"--size", "4294967296x360"}, false, nullptr},
        {{"--flow", "0.5"}, true, [](auto& o) { EXPECT_EQ(o.flow, 0.5f); }},
        {{"--flow", "0.25"}, true, [](auto& o) { EXPECT_EQ(o.flow, 0.25f); }},
        {{"--flow", "1"}, true, [](auto& o) { EXPECT_EQ(o.flow, 1.0f); }},
        {{"--flow", "3"}, false, nullptr},
        {{"--flow", "0.1"}, false, nullptr},
        {{"--flow", "abc"}, false, nullptr},
        {{"--flow", "0.5abc"}, false, nullptr},
        {{"--flow"}, false, nullptr},
        {{"--scene", "pan", "--scene", "fade"}, true, [](auto& o) { EXPECT_EQ(o.scene, "fade"); }},
        {{"--scene", "all"}, true, [](auto& o) { EXPECT_EQ(o.scene, "all"); }},
        {{"--scene", "edges"}, true, [](auto& o) { EXPECT_EQ(o.scene, "edges"); }},
        {{"--scene", "Slide"}, false, nullptr},
        {{"--scene", "slide "}, false, nullptr},
        {{"--scene", "bogus", "--scene", "pan"}, false, nullptr},
        {{"--scene"}, false, nullptr},
        {{"--scene", ""}, false, nullptr},
        {{"--gpu", "abc", "--out", "/tmp/x", "--save-clip", "c.ksclip"},
         true,
         [](auto& o) {
             EXPECT_EQ(o.gpu, "abc");
             EXPECT_EQ(o.outDir, "/tmp/x");
             EXPECT_EQ(o.saveClip, "c.ksclip");
         }},
        {{"--clip", "a", "--clip", "b", "--clip"},
         true,
         [](auto& o) {
             ASSERT_EQ(o.clips.size(), 3u);
             EXPECT_EQ(o.clips[1], "b");
             EXPECT_EQ(o.clips[2], "");
         }},
        {{"--perf", "--varied", "--debug", "--all-frames", "--depth", "--no-depth", "--even"},
         true,
         [](auto& o) {
             EXPECT_TRUE(o.performance && o.varied && o.debug && o.allFrames && o.depth &&
                         o.noDepth && o.even);
             EXPECT_FALSE(o.quiet);
         }},
        {{"--nope"}, false, nullptr},
        {{"slide"}, false, nullptr},
        {{"--M", "4"}, false, nullptr},
        {{"--scene", "pan", "--quiet"}, false, nullptr},
    };
    // The joined arguments name the failing case in the test output.
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const auto o = parseFgTestOptions(c.args);
        ASSERT_EQ(o.has_value(), c.ok);
        if (o && c.check) c.check(*o);
    }
}

// Whether the options lead to writing a clip, reading clips or the synthetic run, a bad option or
// scene prints the usage text on stdout and returns 1 before any file is opened.
TEST(FgTestCommand, UnknownOptionOrSceneIsAnsweredWithUsageAndExitOne) {
    // The scene is checked whichever path the options lead to.
    const std::vector<Args> cases = {
        {"--scene", "pan", "--bogus"},
        {"--save-clip", "/nonexistent/c.ksclip", "--scene", "Pan"},
        {"--clip", "/nonexistent/c.ksclip", "--scene", "bogus"},
    };
    for (const Args& args : cases) {
        SCOPED_TRACE(args[1]);
        // Stdout is captured because the usage text is printed there.
        testing::internal::CaptureStdout();
        const int code = fgtestCommand(args);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), usageText());
        EXPECT_EQ(code, 1);
    }
}

}  // namespace
}  // namespace kestrelune::cli
