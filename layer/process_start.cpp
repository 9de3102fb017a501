/*
 * Finds this process's start time from two /proc texts. startTicksOf takes the start tick from
 * /proc/self/stat, bootTimeOf takes the btime line from /proc/stat, and processStartNs joins them
 * using the clock-tick rate. Both parsers work on plain text, and any failed read or parse ends in
 * nullopt.
 */
#include "layer/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace kestrelune::layer {

namespace {

std::string readWhole(const char* path) {
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened yields an empty string, which both parsers reject. A read error
    // ends the loop but keeps what was already read.
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

template <class Number>
std::optional<Number> numberAt(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no leading blanks and stops at the first non-digit, so "123 456" gives 123
    // while text with no digits gives nullopt.
    if (error != std::errc{} || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> startTicksOf(std::string_view statText) {
    const auto close = statText.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    // The state is the third field; the start tick is 19 fields after it.
    std::string_view rest = statText.substr(close + 1);
    // Each pass skips the blanks and then one field. At field 22 the number is parsed, and any
    // fields after it are ignored.
    for (int field = 3; field <= 22; ++field) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(start);
        if (field == 22) return numberAt<std::uint64_t>(rest);
        const auto blank = rest.find(' ');
        if (blank == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(blank);
    }
    return std::nullopt;
}

std::optional<std::int64_t> bootTimeOf(std::string_view procStatText) {
    std::size_t at = 0;
    while (at < procStatText.size()) {
        const auto end = procStatText.find('\n', at);
        // On the last line `end` is npos, so the substring runs to the end of the text.
        std::string_view line = procStatText.substr(at, end - at);
        if (line.substr(0, 6) == "btime ") return numberAt<std::int64_t>(line.substr(6));
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<std::int64_t> processStartNs() {
    const auto ticks = startTicksOf(readWhole("/proc/self/stat"));
    const auto boot = bootTimeOf(readWhole("/proc/stat"));
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ticks || !boot || perSecond <= 0) return std::nullopt;
    // At 100 ticks per second a tick is 10,000,000 ns, so a start tick of 2,500 adds 25 s to the
    // boot time.
    const auto tickNs = static_cast<std::int64_t>(*ticks) * (1'000'000'000 / perSecond);
    return *boot * 1'000'000'000 + tickNs;
}

}  // namespace kestrelune::layer
