// What the recorder makes of the bytes it copies out of a game, the settings
// it reads, the clip files it writes and the bounds it keeps.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/clip_file.h"
#include "common/free_name.h"
#include "layer/capture/clip_writer.h"
#include "layer/capture/pixel_convert.h"
#include "layer/capture/readback_memory.h"
#include "layer/capture/recording_settings.h"
#include "tests/support/test_env.h"

namespace kestrelune::layer {
namespace {

namespace fs = std::filesystem;

TEST(PixelConvert, SwapchainFormatsToRgba8) {
    // One pixel as the GPU stores it, little-endian.
    auto bytes = [](std::uint32_t word) {
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
    };
    // 10-bit channels 0x3FC (top 8 bits 0xFF), 0x155 (0x55), 0x0AB (0x2A),
    // alpha 1 of 3, packed from the top as A2 + three 10-bit channels.
    const std::uint32_t packed = (1u << 30) | (0x3FCu << 20) | (0x155u << 10) | 0x0ABu;
    struct Case {
        const char* what;
        VkFormat format;
        std::vector<std::uint8_t> in;
        std::vector<std::uint8_t> out;
    };
    const Case cases[] = {
        {"RGBA8 keeps its alpha", VK_FORMAT_R8G8B8A8_UNORM, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"RGBA8 sRGB", VK_FORMAT_R8G8B8A8_SRGB, {1, 2, 3, 0}, {1, 2, 3, 0}},
        {"BGRA8", VK_FORMAT_B8G8R8A8_UNORM, {10, 20, 30, 40}, {30, 20, 10, 255}},
        {"BGRA8 sRGB", VK_FORMAT_B8G8R8A8_SRGB, {0, 0, 200, 0}, {200, 0, 0, 255}},
        {"A2R10G10B10: R is the top channel",
         VK_FORMAT_A2R10G10B10_UNORM_PACK32,
         bytes(packed),
         {0xFF, 0x55, 0x2A, 255}},
        {"A2B10G10R10: R is the bottom channel",
         VK_FORMAT_A2B10G10R10_UNORM_PACK32,
         bytes(packed),
         {0x2A, 0x55, 0xFF, 255}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(recordableFormat(c.format)) << c.what;
        // Two pixels, so a conversion that stops after one shows.
        std::vector<std::uint8_t> in = c.in, out(8, 0xEE);
        in.insert(in.end(), c.in.begin(), c.in.end());
        convertToRgba8(c.format, in.data(), out.data(), 2);
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 4), c.out) << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 4, out.end()), c.out) << c.what;
    }
    for (VkFormat refused : {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_A2B10G10R10_UINT_PACK32,
                             VK_FORMAT_R5G6B5_UNORM_PACK16, VK_FORMAT_UNDEFINED})
        EXPECT_FALSE(recordableFormat(refused)) << refused;
}

TEST(PixelConvert, DepthValues) {
    const std::uint16_t d16[3] = {0, 32768, 65535};
    const float d32[3] = {0.25f, 0.0f, 1.0f};
    float out[3];
    convertDepth(VK_FORMAT_D16_UNORM, d16, out, 3, false);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 32768.0f / 65535.0f);
    EXPECT_FLOAT_EQ(out[2], 1.0f);
    for (VkFormat format : {VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT}) {
        convertDepth(format, d32, out, 3, true);
        EXPECT_EQ(std::memcmp(out, d32, sizeof d32), 0) << format;
    }
    // A frame without a depth image is all far plane.
    convertDepth(0, nullptr, out, 3, false);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(3, 1.0f));
    convertDepth(0, nullptr, out, 3, true);
    EXPECT_EQ(std::vector<float>(out, out + 3), std::vector<float>(3, 0.0f));
}

TEST(RecordingSettings, ValuesAreReadAndClampedBeforeConversion) {
    struct Case {
        const char* what;
        const char* delay;
        const char* frames;
        const char* clips;
        double delaySeconds;
        std::uint32_t framesPerClip;
        std::uint32_t clipCount;
    };
    const Case cases[] = {
        {"defaults", nullptr, nullptr, nullptr, 10.0, 240, 3},
        {"plain values", "2.5", "30", "5", 2.5, 30, 5},
        {"counts truncate toward zero", "0", "7.9", "2.99", 0.0, 7, 2},
        {"at least 3 frames and 1 clip", "1", "2", "0", 1.0, 3, 1},
        {"negative: at once, and the minimums", "-4", "-100", "-1", 0.0, 3, 1},
        {"not numbers read as 0", "soon", "many", "x", 0.0, 3, 1},
        {"NaN keeps the defaults", "nan", "NaN", "-nan", 10.0, 240, 3},
        {"out of range: clamped", "1e300", "1e30", "inf", kMaxRecordDelaySeconds, kMaxFramesPerClip,
         kMaxClipCount},
        {"below range: clamped", "-inf", "-1e30", "-1e300", 0.0, 3, 1},
    };
    for (const Case& c : cases) {
        const RecordingSettings s = recordingSettingsFrom(c.delay, c.frames, c.clips);
        EXPECT_EQ(s.delaySeconds, c.delaySeconds) << c.what;
        EXPECT_EQ(s.framesPerClip, c.framesPerClip) << c.what;
        EXPECT_EQ(s.clipCount, c.clipCount) << c.what;
    }
    EXPECT_EQ(recordDelayNs(1.2345), 1'234'000'000);
    EXPECT_EQ(recordDelayNs(kMaxRecordDelaySeconds),
              static_cast<std::int64_t>(kMaxRecordDelaySeconds) * 1'000'000'000);
}

TEST(RecordingSettings, ClipNames) {
    EXPECT_EQ(clipFileName("game", 4242, 3), "game-4242-clip3.ksclip");
    // A long program name is cut, never what tells the clips apart.
    const std::string longName(300, 'g');
    const std::string first = clipFileName(longName, 1234567, 1);
    const std::string tenth = clipFileName(longName, 1234567, 10);
    EXPECT_EQ(first.size(), 127u);
    EXPECT_EQ(tenth.size(), 127u);
    EXPECT_NE(first, tenth);
    EXPECT_TRUE(first.ends_with("-1234567-clip1.ksclip")) << first;
    EXPECT_TRUE(tenth.ends_with("-1234567-clip10.ksclip")) << tenth;
}

TEST(RecordingSettings, ClipSizeCap) {
    // 240 frames of 1080p fit with their depth planes; 4K does not.
    EXPECT_EQ(clipDataBytes(1920, 1080, 240, false), 1'990'656'000u);
    EXPECT_EQ(clipDataBytes(1920, 1080, 240, true), 3'981'312'000u);
    EXPECT_FALSE(clipTooLargeMb(1920, 1080, 240, true));
    EXPECT_EQ(clipTooLargeMb(3840, 2160, 240, false), 7594u);
    EXPECT_EQ(clipTooLargeMb(3840, 2160, 240, true), 15188u);
    EXPECT_TRUE(clipTooLargeMb(0xFFFFFFFFu, 0xFFFFFFFFu, kMaxFramesPerClip, true));
    EXPECT_FALSE(clipTooLargeMb(0, 0, kMaxFramesPerClip, true));
}

TEST(ReadbackMemory, PrefersCachedThenCoherentHostMemory) {
    constexpr VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VkMemoryPropertyFlags coherent = visible | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    constexpr VkMemoryPropertyFlags cached = coherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    struct Case {
        const char* what;
        std::vector<VkMemoryPropertyFlags> types;
        std::uint32_t allowed;
        std::optional<std::uint32_t> chosen;
    };
    const Case cases[] = {
        {"cached over coherent", {local, coherent, cached}, 0b111, 2},
        {"the lowest cached", {cached, cached}, 0b11, 0},
        {"only allowed types", {cached, coherent}, 0b10, 1},
        {"coherent without a cached type", {local, coherent}, 0b11, 1},
        {"visible but not coherent is no use", {local, visible}, 0b11, std::nullopt},
        {"nothing allowed", {cached}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        VkPhysicalDeviceMemoryProperties properties{};
        properties.memoryTypeCount = static_cast<std::uint32_t>(c.types.size());
        for (std::size_t i = 0; i < c.types.size(); ++i)
            properties.memoryTypes[i].propertyFlags = c.types[i];
        EXPECT_EQ(readbackMemoryType(properties, c.allowed), c.chosen) << c.what;
    }
}

struct ClipWriter : ::testing::Test {
    test::TempDir dir;
    const ClipName name{dir.path(), "game", 1};
    const std::vector<std::uint64_t> timestamps{100, 200, 350};
    // 2x1 frames.
    const std::vector<std::uint8_t> pixels{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                           13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const std::vector<float> depth{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};

    // The file the next clip of `name` is meant for.
    fs::path nextPath(const ClipName& of) const {
        return of.directory / clipFileName(of.programName, of.pid, nextClipNumber());
    }
    // Writes a clip and returns what the writer said.
    std::string write(const ClipName& of, std::uint32_t flags) {
        ::testing::internal::CaptureStderr();
        writeClipFile(of, 2, 1, flags, timestamps, pixels, depth);
        return ::testing::internal::GetCapturedStderr();
    }
    std::string write(std::uint32_t flags) { return write(name, flags); }

    // Writes a clip in a forked child whose files may not grow past
    // `maxFileBytes`, and returns what the writer said. A write beyond that
    // fails as on a full disk, and without privileges or a mount; the child
    // ignores the signal that would otherwise end it, as a game goes on.
    std::string writeLimitedTo(rlim_t maxFileBytes, std::uint32_t flags) {
        int out[2];
        if (::pipe(out) != 0) return "no pipe";
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = maxFileBytes;
            ::dup2(out[1], 2);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(1);
            writeClipFile(name, 2, 1, flags, timestamps, pixels, depth);
            ::_exit(0);
        }
        ::close(out[1]);
        std::string said;
        char chunk[256];
        for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            said.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return said;
    }

    std::vector<std::string> filesLeft() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(name.directory))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ClipWriter, AClipIsWrittenWholeUnderItsNameAndReadsBack) {
    const fs::path path = nextPath(name);
    EXPECT_EQ(
        write(kClipFlagDepth | kClipFlagReversedDepth),
        "kestrelune: recording: wrote " + path.string() + " (3 frames, 2x1, depth, reversed Z)\n");
    EXPECT_FALSE(fs::exists(path.string() + ".part"));
    EXPECT_EQ(fs::file_size(path), 24u + 8 * 3 + 8 * 3 + 8 * 3);
    ClipReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(path, error)) << error;
    EXPECT_EQ(reader.header().frameCount, 3u);
    EXPECT_EQ(reader.timestamps(), timestamps);
    EXPECT_TRUE(reader.reversedDepth());
    std::vector<float> plane;
    ASSERT_TRUE(reader.readDepth(2, plane, error)) << error;
    EXPECT_EQ(plane, (std::vector<float>{0.5f, 0.6f}));

    // Without the depth flag the depth planes are left out.
    const fs::path second = nextPath(name);
    EXPECT_EQ(write(0), "kestrelune: recording: wrote " + second.string() + " (3 frames, 2x1)\n");
    EXPECT_EQ(fs::file_size(second), 24u + 8 * 3 + 8 * 3);
    EXPECT_TRUE(write(kClipFlagDepth).ends_with("(3 frames, 2x1, depth)\n"));
}

// Every recorder of the process (one per swapchain, and a game makes a new
// swapchain at every resize) counts on from the same number, and a file that
// is already there is never replaced.
TEST_F(ClipWriter, ClipsAreNumberedForTheProcessAndNeverReplaceAFile) {
    const ClipName other{dir.path(), "game", 1};  // a second swapchain's recorder
    const fs::path first = nextPath(name);
    ASSERT_TRUE(write(name, 0).find(first.string()) != std::string::npos);
    const fs::path second = nextPath(other);
    EXPECT_NE(second, first);
    EXPECT_EQ(write(other, 0),
              "kestrelune: recording: wrote " + second.string() + " (3 frames, 2x1)\n");

    // A clip left by an earlier process with the same pid, at the next name.
    const fs::path taken = nextPath(name);
    test::writeFile(taken.string(), "an older clip");
    const std::string said = write(name, 0);
    EXPECT_EQ(test::readFile(taken.string()), "an older clip");
    const fs::path got = name.directory / clipFileName("game", 1, nextClipNumber() - 1);
    EXPECT_NE(got, taken);
    EXPECT_EQ(said, "kestrelune: recording: wrote " + got.string() + " (3 frames, 2x1)\n");
    ClipReader reader;
    std::string error;
    EXPECT_TRUE(reader.open(got, error)) << error;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 4u);  // three clips and the older file
}

TEST_F(ClipWriter, AnUnwritableDirectorySaysCouldNotWriteWithThePartName) {
    // Root ignores permission bits: a file where the directory should be
    // makes every write fail.
    test::writeFile(dir.file("blocked"), "");
    const ClipName blocked{dir.file("blocked"), "game", 1};
    const fs::path path = nextPath(blocked);
    EXPECT_EQ(write(blocked, kClipFlagDepth), "kestrelune: recording: could not write " +
                                                  path.string() + ".part: Not a directory\n");
}

// A disk that fills up at any point of the clip: the line says why, and
// nothing is left behind, not even the file the writer had begun.
TEST_F(ClipWriter, AWriteThatFailsSaysWhyAndLeavesNoPartFile) {
    struct Case {
        const char* what;
        rlim_t maxFileBytes;
        std::uint32_t flags;
    };
    // The whole clip with depth is 24 + 3 * (8 + 8 + 8) = 96 bytes.
    const Case cases[] = {
        {"no byte fits", 0, kClipFlagDepth},
        {"the header fits", 24, 0},
        {"full within the frames", 60, 0},
        {"full in the last depth plane", 95, kClipFlagDepth},
    };
    for (const Case& c : cases) {
        const fs::path path = nextPath(name);
        EXPECT_EQ(
            writeLimitedTo(c.maxFileBytes, c.flags),
            "kestrelune: recording: could not write " + path.string() + ".part: File too large\n")
            << c.what;
        EXPECT_EQ(filesLeft(), std::vector<std::string>{}) << c.what;
    }
    // The limit is what failed: a clip that fits is written as ever.
    const fs::path path = nextPath(name);
    EXPECT_EQ(writeLimitedTo(96, kClipFlagDepth),
              "kestrelune: recording: wrote " + path.string() + " (3 frames, 2x1, depth)\n");
    EXPECT_EQ(filesLeft(), std::vector<std::string>{path.filename().string()});
}

// A whole file that finds no free name to take is removed too.
TEST_F(ClipWriter, AClipWithNoFreeNameSaysWhyAndLeavesNoPartFile) {
    // Far more than the writer ever tries, from the next number on.
    const std::uint32_t first = nextClipNumber();
    for (std::uint32_t n = first; n < first + 3 * kMaxFreeNameAttempts; ++n)
        test::writeFile((name.directory / clipFileName("game", 1, n)).string(), "");
    const std::string said = write(0);
    EXPECT_TRUE(said.starts_with("kestrelune: recording: could not write " +
                                 (name.directory / "game-1-clip").string()) &&
                said.ends_with(".ksclip: File exists\n"))
        << said;
    for (const std::string& file : filesLeft())
        EXPECT_FALSE(file.ends_with(".part")) << file;
}

TEST_F(ClipWriter, APlantedLinkAtThePartNameIsNotFollowed) {
    const fs::path path = nextPath(name);
    const std::string victim = dir.file("victim");
    test::writeFile(victim, "precious");
    fs::create_symlink(victim, path.string() + ".part");
    EXPECT_EQ(write(0), "kestrelune: recording: could not write " + path.string() +
                            ".part: Too many levels of symbolic links\n");
    EXPECT_EQ(test::readFile(victim), "precious");
    // The link is someone else's: the writer never made it, and leaves it.
    EXPECT_TRUE(fs::is_symlink(path.string() + ".part"));
    EXPECT_FALSE(fs::exists(path));
}

TEST(ClipClaim, OneClipAtATimeInTheProcess) {
    ASSERT_TRUE(claimClip());
    EXPECT_FALSE(claimClip());
    releaseClip();
    EXPECT_TRUE(claimClip());
    releaseClip();
}

TEST_F(ClipWriter, TheWriterThreadGivesTheClaimBackWhenTheFileIsDone) {
    ASSERT_TRUE(claimClip());
    const fs::path path = nextPath(name);
    ::testing::internal::CaptureStderr();
    startClipWriter(name, 2, 1, 0, timestamps, pixels, depth);
    bool released = false;
    for (int i = 0; i < 500 && !released; ++i) {
        released = claimClip();
        if (!released) ::usleep(10'000);
    }
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(released);
    releaseClip();
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
}  // namespace kestrelune::layer
