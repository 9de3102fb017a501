/*
 * Tests for the manifest text. manifestText must equal the golden file in both hook modes, and
 * escapeJsonString must give exactly the text that stands between the quotes. manifestLibraryPath
 * must read library_path back from manifests of this and other writers, and manifestAlwaysOn must
 * tell the mode from the text alone. Each awkward path is both written and read back, so the
 * escaping and the reading are checked as a pair.
 */
#include "common/layer_manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/golden_manifest.h"

namespace kestrelune::install {
namespace {

TEST(ManifestText, MatchesTheGoldenFileInBothHookModes) {
    const std::string library = "/opt/kestrelune/lib/libVkLayer_kestrelune.so";
    const std::string launch = manifestText(library, false);
    const std::string click = manifestText(library, true);
    EXPECT_EQ(launch, test::goldenManifest(library, false));
    EXPECT_EQ(click, test::goldenManifest(library, true));
    // Launch mode's text is exactly one line longer than click mode's.
    EXPECT_EQ(std::count(launch.begin(), launch.end(), '\n'), 13);
    EXPECT_EQ(std::count(click.begin(), click.end(), '\n'), 12);
    EXPECT_FALSE(manifestAlwaysOn(launch));
    EXPECT_TRUE(manifestAlwaysOn(click));
}

// Library paths that JSON cannot carry as they are, with the text that must
// stand between the quotes.
const struct {
    std::string path, escaped;
} kAwkwardPaths[] = {
    {"/home/a \"b\"/lib.so", "/home/a \\\"b\\\"/lib.so"},
    {"/mnt/c\\Games\\lib.so", "/mnt/c\\\\Games\\\\lib.so"},
    {"/tmp/new\nline\ttab\r/lib.so", "/tmp/new\\u000aline\\u0009tab\\u000d/lib.so"},
    {std::string("/x\x01\x1f\x7f/lib.so"), "/x\\u0001\\u001f\x7f/lib.so"},
    {"/home/J\xC3\xBCrgen/\xE6\xB8\xB8\xE6\x88\xB2/lib.so",
     "/home/J\xC3\xBCrgen/\xE6\xB8\xB8\xE6\x88\xB2/lib.so"},
    {"/plain/lib.so", "/plain/lib.so"},
};

TEST(ManifestText, AwkwardLibraryPathsAreValidJsonAndReadBackExactly) {
    for (const auto& c : kAwkwardPaths) {
        EXPECT_EQ(escapeJsonString(c.path), c.escaped);
        const std::string text = manifestText(c.path, false);
        EXPECT_EQ(text, test::goldenManifest(c.escaped, false));
        // Reading the written text must give back the raw path, so every escape the writer emits
        // is one the reader decodes.
        EXPECT_EQ(manifestLibraryPath(text), c.path) << c.escaped;
    }
}

// The first library_path with a string value wins. JSON escapes, including surrogate pairs, are
// decoded to UTF-8, and broken escapes stay as written. A missing key, a non-string value, an
// unterminated string or a missing colon gives an empty result. Blanks include \v and \f, and runs
// of 100000 blanks must still be read.
TEST(ManifestLibraryPath, ReadsManifestsOfOtherWriters) {
    const struct {
        std::string manifest, path;
    } cases[] = {
        {R"({"layer":{"library_path":"/a/lib.so"}})", "/a/lib.so"},
        {"{ \"library_path\"  :\n\t \"/a/lib.so\" }", "/a/lib.so"},
        {R"("library_path": "\/a\/lib.so")", "/a/lib.so"},
        {R"("library_path": "/J\u00fcrgen/\u6e38/lib.so")", "/J\xC3\xBCrgen/\xE6\xB8\xB8/lib.so"},
        {R"("library_path": "/e/\ud83d\ude00.so")", "/e/\xF0\x9F\x98\x80.so"},
        {R"("library_path": "/b\b\f.so")", "/b\b\f.so"},
        // Broken escapes are kept as written rather than guessed at.
        {R"("library_path": "/q\q\ud83d.so")", R"(/q\q\ud83d.so)"},
        {R"("library_path": "/x\u12")", R"(/x\u12)"},
        {R"("library_path": "first", "library_path": "second")", "first"},
        {R"("library_path": "")", ""},
        {R"("library_path": 5)", ""},
        {R"("library_path": "/unterminated)", ""},
        {R"("library_path": "/ends\")", ""},
        {R"({"layer": {"name": "x"}})", ""},
        {"", ""},
        {R"("library_path": 5, "library_path" :"/b.so")", "/b.so"},  // the first with a string
        {R"("library_path" "/no/colon.so")", ""},
        {"\"library_path\"\v:\f\"/odd/blanks.so\"", "/odd/blanks.so"},
        // Valid JSON that a recursive pattern matcher cannot take.
        {"{\"library_path\"" + std::string(100000, ' ') + ":" + std::string(100000, '\n') +
             "\"/many/blanks.so\"}",
         "/many/blanks.so"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manifestLibraryPath(c.manifest), c.path) << c.manifest.substr(0, 80);
}

TEST(ManifestAlwaysOn, OnlyAnEnableVariableMakesItLaunchOnly) {
    // Text without any enable_environment, even empty text, counts as always on. A
    // disable_environment alone does not change that, and any enable variable makes the mode
    // launch-only.
    EXPECT_TRUE(manifestAlwaysOn(""));
    EXPECT_TRUE(manifestAlwaysOn(R"({"disable_environment": {"DISABLE_KESTRELUNE": "1"}})"));
    EXPECT_FALSE(manifestAlwaysOn(R"({"enable_environment": {"OTHER": "1"}})"));
}

}  // namespace
}  // namespace kestrelune::install
