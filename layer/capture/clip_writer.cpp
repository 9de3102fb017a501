#include "layer/capture/clip_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>

#include "common/clip_file.h"

namespace kestrelune::layer {

namespace {

std::atomic<bool> clipClaimed{false};

// An output buffer straight onto a file descriptor; a failed write makes
// the stream fail.
class FdBuffer : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd) {}

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::streamsize done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, static_cast<std::size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return done;
            }
            done += n;
        }
        return done;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
    }

private:
    int fd_;
};

const char* depthSuffix(std::uint32_t flags) {
    if (!(flags & kClipFlagDepth)) return "";
    return (flags & kClipFlagReversedDepth) ? ", depth, reversed Z" : ", depth";
}

}  // namespace

void recordingLine(const char* format, ...) {
    char text[1024];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::string line = std::string("kestrelune: ") + text;
    [[maybe_unused]] const ssize_t n = ::write(2, line.data(), line.size());
}

void writeClipFile(std::filesystem::path path, std::uint32_t width, std::uint32_t height,
                   std::uint32_t flags, std::vector<std::uint64_t> timestamps,
                   std::vector<std::uint8_t> pixels, std::vector<float> depth) {
    const std::string temp = path.string() + ".part";
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    if (ok) {
        FdBuffer buffer(fd);
        std::ostream out(&buffer);
        ok = writeClip(out, width, height, flags, timestamps, pixels, depth) && out.flush();
        ok = (::close(fd) == 0) && ok;
    }
    // Only a whole, closed file takes the clip's name.
    if (!ok) {
        recordingLine("recording: could not write %s\n", temp.c_str());
        return;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        recordingLine("recording: could not write %s\n", path.c_str());
        return;
    }
    recordingLine("recording: wrote %s (%zu frames, %ux%u%s)\n", path.c_str(), timestamps.size(),
                  width, height, depthSuffix(flags));
}

bool claimClip() {
    bool expected = false;
    return clipClaimed.compare_exchange_strong(expected, true);
}

void releaseClip() {
    clipClaimed.store(false);
}

namespace {

// A game that quits right after a clip was finished would otherwise cut
// its writer off and leave only the ".part" file; a writer that takes
// longer than this still does.
void awaitWriterAtExit() {
    for (int i = 0; i < 1000 && clipClaimed.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

void startClipWriter(std::filesystem::path path, std::uint32_t width, std::uint32_t height,
                     std::uint32_t flags, std::vector<std::uint64_t> timestamps,
                     std::vector<std::uint8_t> pixels, std::vector<float> depth) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(awaitWriterAtExit); });
    std::thread([path = std::move(path), width, height, flags, timestamps = std::move(timestamps),
                 pixels = std::move(pixels), depth = std::move(depth)]() mutable {
        writeClipFile(std::move(path), width, height, flags, std::move(timestamps),
                      std::move(pixels), std::move(depth));
        releaseClip();
    }).detach();
}

}  // namespace kestrelune::layer
