/*
 * Formats profile report lines and writes flow fields to disk, working only on plain host arrays
 * of width x height tightly packed texels. Each summary folds the texels into ranges, means or a
 * histogram, and caps the text at 511 characters. writeFlowDump loops over write until every byte
 * is out.
 */
#include "engine/profile_report.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace quorvane::motion {

namespace {

struct Range {
    // Starts inverted so the first value sets both ends; an empty image leaves min at 1e30 and max
    // at -1e30 in the printed line.
    double min = 1e30;
    double max = -1e30;
    double sum = 0.0;
    void add(double v) {
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
    }
};

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // write may accept fewer bytes than asked. The loop advances past what was taken and
        // retries an interrupted call instead of failing.
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string profileLine(const std::string& label, double microseconds) {
    char line[160];
    std::snprintf(line, sizeof line, "profile %-28s %7.1f us", label.c_str(), microseconds);
    return line;
}

std::string flowLine(const std::string& name, uint32_t width, uint32_t height, uint32_t frameWidth,
                     uint32_t frameHeight, const float* xy) {
    const size_t pixels = size_t{width} * height;
    double sx = 0.0;
    double sy = 0.0;
    std::map<int64_t, uint64_t> histogram;
    for (size_t i = 0; i < pixels; ++i) {
        // Flow is stored as a fraction of the frame, so it is scaled to pixels: x 0.0025 in a
        // 1920-wide frame is 4.8 px and lands in the 5 px bucket.
        const float dx = static_cast<float>(frameWidth) * xy[2 * i];
        const float dy = static_cast<float>(frameHeight) * xy[2 * i + 1];
        sx += static_cast<double>(dx);
        sy += static_cast<double>(dy);
        // Non-finite values still enter the mean but stay out of the histogram, so the listed
        // percentages, taken over all pixels, can sum to less than 100.
        if (std::isfinite(dx)) ++histogram[static_cast<int64_t>(std::lround(dx))];
    }
    std::vector<std::pair<int64_t, uint64_t>> entries(histogram.begin(), histogram.end());
    // Most frequent first; equal counts put the larger displacement first so the order is fixed.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first > b.first;
    });
    const double n = pixels ? static_cast<double>(pixels) : 1.0;
    char head[512];
    std::snprintf(head, sizeof head,
                  "%-18s %4ux%-4u mean (%.2f, %.2f) px; most common x:", name.c_str(), width,
                  height, sx / n, sy / n);
    std::string line = head;
    for (size_t i = 0; i < entries.size() && i < 4; ++i) {
        char entry[64];
        std::snprintf(entry, sizeof entry, " %d px (%.0f%%)", static_cast<int>(entries[i].first),
                      static_cast<double>(entries[i].second) * 100.0 / n);
        line += entry;
    }
    return line.substr(0, 511);
}

std::string scalarLine(const std::string& name, uint32_t width, uint32_t height,
                       const float* values) {
    const size_t pixels = size_t{width} * height;
    Range r;
    for (size_t i = 0; i < pixels; ++i)
        r.add(static_cast<double>(values[i]));
    char line[512];
    std::snprintf(line, sizeof line, "%-18s %4ux%-4u [%.3f..%.3f avg %.3f]", name.c_str(), width,
                  height, r.min, r.max, r.sum / static_cast<double>(pixels ? pixels : 1));
    return line;
}

std::string colourLine(const std::string& name, uint32_t width, uint32_t height, VkFormat fmt,
                       const void* texels) {
    const size_t pixels = size_t{width} * height;
    // Any format other than R8 is read as four interleaved channels. Those other than
    // R16G16B16A16_SFLOAT are read as unsigned bytes scaled to 0..1.
    const int channels = fmt == VK_FORMAT_R8_UNORM ? 1 : 4;
    const bool half = fmt == VK_FORMAT_R16G16B16A16_SFLOAT;
    char head[512];
    std::snprintf(head, sizeof head, "%-18s %4ux%-4u", name.c_str(), width, height);
    std::string line = head;
    for (int c = 0; c < channels; ++c) {
        Range r;
        for (size_t i = 0; i < pixels; ++i) {
            const size_t at = i * static_cast<size_t>(channels) + static_cast<size_t>(c);
            if (half) {
                uint16_t bits;
                std::memcpy(&bits, static_cast<const uint8_t*>(texels) + at * 2, 2);
                r.add(static_cast<double>(halfToFloat(bits)));
            } else {
                r.add(static_cast<const uint8_t*>(texels)[at] / 255.0);
            }
        }
        char summary[128];
        std::snprintf(summary, sizeof summary, "  [%.3f..%.3f avg %.3f]", r.min, r.max,
                      r.sum / static_cast<double>(pixels ? pixels : 1));
        line += summary;
    }
    return line.substr(0, 511);
}

float halfToFloat(uint16_t half) {
    const int sign = half >> 15 ? -1 : 1;
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    if (exponent == 0)
        return static_cast<float>(sign) * std::ldexp(static_cast<float>(mantissa), -24);
    if (exponent == 31)
        return mantissa ? std::numeric_limits<float>::quiet_NaN()
                        : static_cast<float>(sign) * std::numeric_limits<float>::infinity();
    // For normal values, 0x3C00 has exponent 15 and mantissa 0, giving 1024 x 2^(15 - 25) = 1.0;
    // subnormals above scale the mantissa by 2^-24 with no implicit bit.
    return static_cast<float>(sign) *
           std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

bool writeFlowDump(const std::string& directory, const std::string& name, uint32_t width,
                   uint32_t height, const float* xy) {
    const std::string path = directory + "/" + name + ".bin";
    // O_TRUNC overwrites an earlier dump of the same name, O_NOFOLLOW makes open fail on a
    // symbolic link, and the umask still reduces the 0644 mode.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // Both the header and the pairs are written in the host's byte order, with nothing between
    // them.
    const uint32_t header[2] = {width, height};
    const bool ok = writeAll(fd, header, sizeof header) &&
                    writeAll(fd, xy, size_t{width} * height * 2 * sizeof(float));
    // The descriptor is closed even after a failed write; the result is true only if both writes
    // and the close succeeded.
    return ::close(fd) == 0 && ok;
}

}  // namespace quorvane::motion
