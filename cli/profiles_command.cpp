#include "cli/profiles_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/config_file.h"
#include "common/text_format.h"

namespace kestrelune::cli {

namespace {

const char* onOff(bool value) {
    return value ? "on" : "off";
}

}  // namespace

std::string profileLine(const config::Profile& p) {
    std::string line = formatText(
        "  %-20s fg %-3s %2dx flow %.2f perf %-3s hdr %-3s %s | scaling %s %.0f%%", p.name.c_str(),
        onOff(p.frameGen), p.multiplier, p.flowScale, onOff(p.performanceMode), onOff(p.hdr),
        config::optionKey(config::presentModeOptions, p.presentMode),
        config::optionKey(config::scalingOptions, p.scaling), p.renderScale * 100.0);
    if (p.adaptive) {
        line += formatText(" | adaptive up to %dx", p.maxMultiplier);
        if (p.minBaseFps > 0) line += formatText(", real frames only below %.0f fps", p.minBaseFps);
    }
    for (const std::string& pattern : p.match)
        line += " [" + pattern + "]";
    line += '\n';
    return line;
}

void printProfileLine(const config::Profile& profile) {
    std::fputs(profileLine(profile).c_str(), stdout);
}

int runProfilesCommand() {
    const std::filesystem::path path = config::configPath();
    std::string error;
    const config::Config cfg = config::loadConfig(path, error);
    // Only a name with nothing behind it is a file not created yet, as for
    // the reader: a dangling link is there, and a path that cannot be looked
    // at (a circle of links above it) has its error line instead.
    struct stat st {};
    const bool notCreated = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
    std::printf("config %s%s\n", path.c_str(), notCreated ? " (not created yet)" : "");
    if (!error.empty()) std::printf("error  %s\n", error.c_str());
    printProfileLine(cfg.defaults);
    for (const config::Profile& game : cfg.games)
        printProfileLine(game);
    return 0;
}

}  // namespace kestrelune::cli
