// The clip file (".ksclip"): recorded or synthetic frames with their
// timestamps and optional depth planes. The layer's recorder and the test
// bench write it, the bench reads it; this is the one place that knows its
// layout. All numbers are little-endian:
//   "KSCLIP01", width u32, height u32, frame count u32, flags u32,
//   count x u64 timestamps (ns), count x RGBA8 frames, [count x f32 depth planes]
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace kestrelune {

inline constexpr char kClipMagic[8] = {'K', 'S', 'C', 'L', 'I', 'P', '0', '1'};
inline constexpr std::uint64_t kClipHeaderBytes = 24;
inline constexpr std::uint32_t kClipFlagDepth = 1u;          // depth planes follow the frames
inline constexpr std::uint32_t kClipFlagReversedDepth = 2u;  // depth is 1.0 near, 0.0 far

struct ClipHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frameCount = 0;
    std::uint32_t flags = 0;
};

// Byte offsets and sizes of a clip with a given header, in 64 bits.
struct ClipLayout {
    std::uint64_t frameBytes = 0;  // one frame, and one depth plane
    std::uint64_t framesOffset = 0;
    std::uint64_t depthOffset = 0;  // where depth planes start (= end of the frames)
    std::uint64_t fileBytes = 0;    // whole file, depth planes included when flagged
};

// No value when a size does not fit in 64 bits (a header no real file can match).
std::optional<ClipLayout> clipLayout(const ClipHeader& header);

// The 24 header bytes (magic included).
std::vector<std::uint8_t> encodeClipHeader(const ClipHeader& header);

// Pieces of a clip in file order; each returns the stream's state afterwards.
bool writeClipHeader(std::ostream& out, const ClipHeader& header);
bool writeClipTimestamps(std::ostream& out, std::span<const std::uint64_t> timestamps);
bool writeClipFrame(std::ostream& out, std::span<const std::uint8_t> rgba);
bool writeClipDepth(std::ostream& out, std::span<const float> depth);

// A whole clip from memory: the frame count is timestamps.size(); depth is
// written only when the flags carry kClipFlagDepth.
bool writeClip(std::ostream& out, std::uint32_t width, std::uint32_t height, std::uint32_t flags,
               std::span<const std::uint64_t> timestamps, std::span<const std::uint8_t> pixels,
               std::span<const float> depth);

// Reads a clip piece by piece, so only the frames asked for are in memory.
// The header is checked against the file's real size before anything is
// allocated, so a damaged or hostile file cannot ask for a huge buffer.
class ClipReader {
public:
    ClipReader() = default;
    ~ClipReader();
    ClipReader(const ClipReader&) = delete;
    ClipReader& operator=(const ClipReader&) = delete;

    // Reads magic, header and timestamps. Errors: "<path> is not a Kestrelune
    // clip" (cannot open, not a regular file, short header or wrong magic),
    // "clip is truncated" (the timestamps or frames run past the end).
    bool open(const std::filesystem::path& path, std::string& error);

    const ClipHeader& header() const { return header_; }
    const ClipLayout& layout() const { return layout_; }
    const std::vector<std::uint64_t>& timestamps() const { return timestamps_; }
    bool hasDepth() const { return (header_.flags & kClipFlagDepth) != 0; }
    bool reversedDepth() const { return (header_.flags & kClipFlagReversedDepth) != 0; }
    // The depth planes the flags promise are all in the file.
    bool depthComplete() const;

    // Frame k as RGBA8 bytes; "clip is truncated" when it cannot be read whole.
    bool readFrame(std::uint32_t k, std::vector<std::uint8_t>& rgba, std::string& error) const;
    // Depth plane k; "clip depth is truncated" when it cannot be read whole.
    bool readDepth(std::uint32_t k, std::vector<float>& depth, std::string& error) const;

private:
    bool readAt(std::uint64_t offset, void* data, std::uint64_t size) const;

    int fd_ = -1;
    std::uint64_t fileBytes_ = 0;
    ClipHeader header_;
    ClipLayout layout_;
    std::vector<std::uint64_t> timestamps_;
};

}  // namespace kestrelune
