/*
 * Picks one fgtest mode in a fixed order of precedence: usage on bad options, then writing a
 * synthetic clip, then scoring recorded clips, then every scene, then one scene.
 */
#include "cli/bench/fgtest.h"

#include "cli/bench/clip_scoring.h"
#include "cli/bench/fgtest_options.h"
#include "cli/bench/scene_run.h"
#include "cli/bench/synthetic_clip.h"
#include "cli/usage.h"

namespace kestrelune::cli {

int fgtestCommand(const std::vector<std::string>& args) {
    // Uses the real motion engine; the two-argument form takes any device factory.
    return fgtestCommand(args, engineDeviceFactory());
}

int fgtestCommand(const std::vector<std::string>& args, const DeviceFactory& devices) {
    const std::optional<FgTestOptions> options = parseFgTestOptions(args);
    if (!options) return printUsage();
    if (!options->saveClip.empty()) return writeSyntheticClip(*options);
    if (!options->clips.empty()) return scoreClips(*options, devices);
    if (options->scene == "all") return runAllScenes(*options, devices);
    return runFgTest(*options, devices);
}

}  // namespace kestrelune::cli
