#include "layer/capture/clip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>

#include "common/clip_file.h"
#include "common/free_name.h"
#include "layer/capture/recording_settings.h"

namespace kestrelune::layer {

namespace {

std::atomic<bool> clipClaimed{false};
std::atomic<std::uint32_t> clipNumbersTaken{0};

// An output buffer straight onto a file descriptor; a failed write makes
// the stream fail and keeps its error number, which the stream drops.
class FdBuffer : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd) {}
    int error() const { return error_; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        std::streamsize done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, static_cast<std::size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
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
    int error_ = 0;
};

const char* depthSuffix(std::uint32_t flags) {
    if (!(flags & kClipFlagDepth)) return "";
    return (flags & kClipFlagReversedDepth) ? ", depth, reversed Z" : ", depth";
}

// The process's next clip number, as a path in the clip directory.
std::filesystem::path nextClipPath(const ClipName& name) {
    return name.directory / clipFileName(name.programName, name.pid, ++clipNumbersTaken);
}

// The path of the process's next clip number whose name is free. A name that
// cannot be looked up is taken as free: writing there reports the failure.
std::filesystem::path takeFreeClipPath(const ClipName& name) {
    int errorNumber = 0;
    const std::optional<std::filesystem::path> free =
        takeFirstFreeName([&](int) { return nextClipPath(name); },
                          [](const std::filesystem::path& path) {
                              struct stat st {};
                              return ::lstat(path.c_str(), &st) == 0 ? EEXIST : 0;
                          },
                          errorNumber);
    // A directory that full: the final move, which never replaces, says so.
    return free ? *free : nextClipPath(name);
}

// Writes the clip to `fd` and closes it: 0, or the error number of the
// first write or of the close.
int writeAndClose(int fd, std::uint32_t width, std::uint32_t height, std::uint32_t flags,
                  const std::vector<std::uint64_t>& timestamps,
                  const std::vector<std::uint8_t>& pixels, const std::vector<float>& depth) {
    FdBuffer buffer(fd);
    std::ostream out(&buffer);
    const bool written =
        writeClip(out, width, height, flags, timestamps, pixels, depth) && out.flush();
    int error = written ? 0 : (buffer.error() ? buffer.error() : EIO);
    if (::close(fd) != 0 && !error) error = errno;
    return error;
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

std::uint32_t nextClipNumber() {
    return clipNumbersTaken.load() + 1;
}

void writeClipFile(const ClipName& name, std::uint32_t width, std::uint32_t height,
                   std::uint32_t flags, std::vector<std::uint64_t> timestamps,
                   std::vector<std::uint8_t> pixels, std::vector<float> depth) {
    std::filesystem::path path = takeFreeClipPath(name);
    const std::string temp = path.string() + ".part";
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    int error = fd >= 0 ? 0 : errno;
    if (fd >= 0) {
        error = writeAndClose(fd, width, height, flags, timestamps, pixels, depth);
        // A clip cut short is of no use to anyone and may be gigabytes on a
        // disk that is already full. What stood at the name when the open
        // failed is not ours to remove.
        if (error) ::unlink(temp.c_str());
    }
    // Only a whole, closed file takes the clip's name.
    if (error) {
        recordingLine("recording: could not write %s: %s\n", temp.c_str(), std::strerror(error));
        return;
    }
    // Never over an existing file: another recorder's clip, or one of an
    // earlier process with the same pid.
    int errorNumber = 0;
    const std::optional<std::filesystem::path> taken = takeFirstFreeName(
        [&](int attempt) { return attempt == 0 ? path : nextClipPath(name); },
        [&](const std::filesystem::path& to) { return moveWithoutReplacing(temp, to); },
        errorNumber);
    if (!taken) {
        ::unlink(temp.c_str());
        recordingLine("recording: could not write %s: %s\n", path.c_str(),
                      std::strerror(errorNumber));
        return;
    }
    path = *taken;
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

void startClipWriter(ClipName name, std::uint32_t width, std::uint32_t height, std::uint32_t flags,
                     std::vector<std::uint64_t> timestamps, std::vector<std::uint8_t> pixels,
                     std::vector<float> depth) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(awaitWriterAtExit); });
    std::thread([name = std::move(name), width, height, flags, timestamps = std::move(timestamps),
                 pixels = std::move(pixels), depth = std::move(depth)]() mutable {
        writeClipFile(name, width, height, flags, std::move(timestamps), std::move(pixels),
                      std::move(depth));
        releaseClip();
    }).detach();
}

}  // namespace kestrelune::layer
