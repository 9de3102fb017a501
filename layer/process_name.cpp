/*
 * Derives the process name from /proc/self/cmdline and the /proc/self/exe link. programNameFrom
 * holds the choice over given inputs, and processName only gathers those inputs.
 */
#include "layer/process_name.h"

#include <unistd.h>

#include <climits>

#include "common/process_scan.h"

namespace kestrelune::layer {

namespace {
std::optional<std::string> readExeTarget() {
    char buffer[PATH_MAX];
    // readlink does not add a terminator, so the string is built from the returned length. A
    // failure gives nullopt and the name falls back to the arguments.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}
}  // namespace

std::string programNameFrom(const std::vector<std::string>& args,
                            const std::optional<std::string>& exeTarget) {
    if (auto windows = hook::windowsProgramName(args, hook::BareExe::DoesNotCount)) return *windows;
    if (exeTarget) {
        auto slash = exeTarget->rfind('/');
        // A target without a slash is used whole.
        return slash == std::string::npos ? *exeTarget : exeTarget->substr(slash + 1);
    }
    if (args.empty()) return "unknown";
    return hook::baseName(args.front());
}

std::string processName() {
    return programNameFrom(hook::readCommandLine("/proc/self/cmdline"), readExeTarget());
}

}  // namespace kestrelune::layer
