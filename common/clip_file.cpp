/*
 * Encodes and decodes the clip format: the writers put out the header, timestamps, RGBA frames and
 * optional depth planes in file order, with every number in little-endian order, and ClipReader
 * reads them back piece by piece. clipLayout computes every offset with overflow-checked
 * arithmetic. The reader uses those offsets to check the header against the file's real size, and
 * then to find single frames and depth planes with pread. open sets the descriptor, size, header,
 * layout and timestamps that readFrame and readDepth then use.
 */
#include "common/clip_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

namespace kestrelune {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// a * b, or no value when it does not fit.
std::optional<std::uint64_t> mul(std::uint64_t a, std::uint64_t b) {
    // Compares b against max / a instead of multiplying, so a product that would wrap is caught
    // first: a = b = 2^32 gives b > 2^32 - 1, so no value. When a is zero the division is skipped
    // and the result is 0.
    if (a != 0 && b > kU64Max / a) return std::nullopt;
    return a * b;
}

std::optional<std::uint64_t> add(std::uint64_t a, std::uint64_t b) {
    // a + b wraps exactly when b exceeds max - a; for example a = max and b = 1 gives no value.
    if (b > kU64Max - a) return std::nullopt;
    return a + b;
}

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// The inverse of the byte order above, for 8 bytes; assembling the value byte by byte gives the
// same result on any host.
std::uint64_t getU64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

// Writes 4- or 8-byte values in little-endian order, in chunks so a long
// clip is not copied whole.
template <typename T>
bool writeLittleEndian(std::ostream& out, std::span<const T> values) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    // On a little-endian host the memory image already has the file's byte order, so the values
    // are written in a single call.
    if constexpr (std::endian::native == std::endian::little) {
        out.write(reinterpret_cast<const char*>(values.data()),
                  static_cast<std::streamsize>(values.size_bytes()));
    } else {
        // The buffer is 4096 bytes, a multiple of both 4 and 8, so a value never spills past its
        // end; it is flushed exactly when full.
        std::uint8_t buf[4096];
        std::size_t used = 0;
        for (const T& value : values) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &value, sizeof(T));
            for (std::size_t i = 0; i < sizeof(T); ++i)
                buf[used++] = static_cast<std::uint8_t>(bits >> (8 * i));
            if (used == sizeof buf) {
                out.write(reinterpret_cast<const char*>(buf), static_cast<std::streamsize>(used));
                used = 0;
            }
        }
        // Writes the partly filled rest; when nothing is left this writes zero bytes.
        out.write(reinterpret_cast<const char*>(buf), static_cast<std::streamsize>(used));
    }
    // The stream stays failed after any failed write, so this one check covers every chunk.
    return static_cast<bool>(out);
}

template <typename T>
void fromLittleEndian(std::vector<T>& values) {
    // On a little-endian host the loop compiles away. Otherwise each value is reassembled from its
    // bytes as they came from the file.
    if constexpr (std::endian::native != std::endian::little) {
        for (T& value : values) {
            std::uint8_t bytes[sizeof(T)];
            std::memcpy(bytes, &value, sizeof(T));
            std::uint64_t bits = 0;
            for (std::size_t i = 0; i < sizeof(T); ++i)
                bits |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
            // A 4-byte value takes the low half of the assembled 64 bits as a uint32_t. Copying
            // the first 4 bytes of `bits` would take the high half on a big-endian host.
            if constexpr (sizeof(T) == 4) {
                const auto narrow = static_cast<std::uint32_t>(bits);
                std::memcpy(&value, &narrow, sizeof(T));
            } else {
                std::memcpy(&value, &bits, sizeof(T));
            }
        }
    }
}

}  // namespace

// frameBytes = width*height*4, since an RGBA8 pixel and a float depth sample both take 4 bytes.
// framesOffset = 24 + 8*count, and depthOffset adds frameBytes*count; with depth flagged,
// fileBytes adds that again. For 2x2 pixels and 3 frames: 16, 48, 96, and 144 bytes with depth.
// Any step that overflows makes the result no value.
std::optional<ClipLayout> clipLayout(const ClipHeader& header) {
    ClipLayout layout;
    auto pixels = mul(header.width, header.height);
    auto frameBytes = pixels ? mul(*pixels, 4) : std::nullopt;
    auto stamps = mul(header.frameCount, 8);
    auto framesOffset = stamps ? add(kClipHeaderBytes, *stamps) : std::nullopt;
    auto allFrames = frameBytes ? mul(*frameBytes, header.frameCount) : std::nullopt;
    if (!frameBytes || !framesOffset || !allFrames) return std::nullopt;
    auto depthOffset = add(*framesOffset, *allFrames);
    if (!depthOffset) return std::nullopt;
    auto fileBytes = (header.flags & kClipFlagDepth) ? add(*depthOffset, *allFrames) : depthOffset;
    if (!fileBytes) return std::nullopt;
    layout.frameBytes = *frameBytes;
    layout.framesOffset = *framesOffset;
    layout.depthOffset = *depthOffset;
    layout.fileBytes = *fileBytes;
    return layout;
}

std::vector<std::uint8_t> encodeClipHeader(const ClipHeader& header) {
    // Magic at bytes 0..7, then the four u32 fields at 8, 12, 16 and 20, which fills all 24 bytes.
    std::vector<std::uint8_t> bytes(kClipHeaderBytes);
    std::memcpy(bytes.data(), kClipMagic, sizeof kClipMagic);
    putU32(&bytes[8], header.width);
    putU32(&bytes[12], header.height);
    putU32(&bytes[16], header.frameCount);
    putU32(&bytes[20], header.flags);
    return bytes;
}

bool writeClipHeader(std::ostream& out, const ClipHeader& header) {
    const auto bytes = encodeClipHeader(header);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writeClipTimestamps(std::ostream& out, std::span<const std::uint64_t> timestamps) {
    return writeLittleEndian(out, timestamps);
}

bool writeClipFrame(std::ostream& out, std::span<const std::uint8_t> rgba) {
    out.write(reinterpret_cast<const char*>(rgba.data()),
              static_cast<std::streamsize>(rgba.size()));
    return static_cast<bool>(out);
}

bool writeClipDepth(std::ostream& out, std::span<const float> depth) {
    return writeLittleEndian(out, depth);
}

bool writeClip(std::ostream& out, std::uint32_t width, std::uint32_t height, std::uint32_t flags,
               std::span<const std::uint64_t> timestamps, std::span<const std::uint8_t> pixels,
               std::span<const float> depth) {
    const ClipHeader header{width, height, static_cast<std::uint32_t>(timestamps.size()), flags};
    // Pieces go out in file order, and && stops at the first failed one. The depth span is only
    // looked at when the flags carry kClipFlagDepth.
    return writeClipHeader(out, header) && writeClipTimestamps(out, timestamps) &&
           writeClipFrame(out, pixels) &&
           ((flags & kClipFlagDepth) == 0 || writeClipDepth(out, depth));
}

ClipReader::~ClipReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool ClipReader::open(const std::filesystem::path& path, std::string& error) {
    // A second open on the same reader first releases the previous file.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    timestamps_.clear();
    const std::string notClip = path.string() + " is not a Kestrelune clip";
    // O_NONBLOCK keeps a FIFO named as a clip from blocking the open.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // fstat on the opened descriptor, not the path, so the file checked is the one that is read.
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = notClip;
        return false;
    }
    fileBytes_ = static_cast<std::uint64_t>(st.st_size);
    std::uint8_t head[kClipHeaderBytes];
    // A file shorter than 24 bytes makes readAt hit the end of file, and is reported as no clip.
    if (!readAt(0, head, sizeof head) || std::memcmp(head, kClipMagic, sizeof kClipMagic) != 0) {
        error = notClip;
        return false;
    }
    header_ = {getU32(&head[8]), getU32(&head[12]), getU32(&head[16]), getU32(&head[20])};
    auto layout = clipLayout(header_);
    // The frames must all be there before anyone sizes a buffer or a GPU
    // context from the header; depth planes are checked when they are used.
    if (!layout || layout->depthOffset > fileBytes_) {
        error = "clip is truncated";
        return false;
    }
    layout_ = *layout;
    // At most depthOffset bytes, which the size check bounds by the file's real size, so the
    // allocation cannot exceed the file.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(header_.frameCount) * 8);
    if (!readAt(kClipHeaderBytes, raw.data(), raw.size())) {
        error = "clip is truncated";
        return false;
    }
    timestamps_.resize(header_.frameCount);
    // Decoded byte by byte, so the host's byte order does not matter.
    for (std::size_t i = 0; i < timestamps_.size(); ++i)
        timestamps_[i] = getU64(&raw[i * 8]);
    return true;
}

bool ClipReader::depthComplete() const {
    // True only when the file reaches the end of the last depth plane; without the depth flag it
    // is false.
    return hasDepth() && layout_.fileBytes <= fileBytes_;
}

bool ClipReader::readFrame(std::uint32_t k, std::vector<std::uint8_t>& rgba,
                           std::string& error) const {
    if (k >= header_.frameCount) {
        error = "clip is truncated";
        return false;
    }
    // k < frameCount and frameBytes*frameCount fit in 64 bits, so this cannot wrap. Frame 2 of the
    // 2x2 example starts at 48 + 32 = 80 and ends at 96.
    const std::uint64_t offset = layout_.framesOffset + layout_.frameBytes * k;
    rgba.resize(static_cast<std::size_t>(layout_.frameBytes));
    // Checked against the size seen at open; a file shrunk since then still fails in readAt.
    if (offset + layout_.frameBytes > fileBytes_ || !readAt(offset, rgba.data(), rgba.size())) {
        error = "clip is truncated";
        return false;
    }
    return true;
}

bool ClipReader::readDepth(std::uint32_t k, std::vector<float>& depth, std::string& error) const {
    // With depth flagged, clipLayout proved every plane's end fits in 64 bits.
    if (!hasDepth() || k >= header_.frameCount ||
        layout_.depthOffset + layout_.frameBytes * (std::uint64_t{k} + 1) > fileBytes_) {
        error = "clip depth is truncated";
        return false;
    }
    const std::uint64_t offset = layout_.depthOffset + layout_.frameBytes * k;
    // One float per pixel: frameBytes / 4 samples.
    depth.resize(static_cast<std::size_t>(layout_.frameBytes / 4));
    if (!readAt(offset, depth.data(), layout_.frameBytes)) {
        error = "clip depth is truncated";
        return false;
    }
    fromLittleEndian(depth);
    return true;
}

bool ClipReader::readAt(std::uint64_t offset, void* data, std::uint64_t size) const {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        // pread takes an off_t, so an offset beyond its range is refused instead of being cast to
        // a negative value.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
        // Reads at most 1 GiB at a time, so each chunk fits size_t and pread's ssize_t result.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 30));
        ssize_t n = ::pread(fd_, p, chunk, static_cast<off_t>(offset));
        // A read interrupted by a signal is retried at the same offset.
        if (n < 0 && errno == EINTR) continue;
        // 0 means end of file, so a short file fails here instead of looping forever.
        if (n <= 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace kestrelune
