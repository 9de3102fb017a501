/*
 * Maps the first word to a command handler and passes it the remaining words. No words, or an
 * unknown command, prints the usage and returns its exit code.
 */
#include "cli/dispatch.h"

#include <optional>

#include "cli/bench/fgtest.h"
#include "cli/gpus_command.h"
#include "cli/hook_command.h"
#include "cli/layer_command.h"
#include "cli/profiles_command.h"
#include "cli/run_command.h"
#include "cli/usage.h"

namespace kestrelune::cli {

int runTool(const std::vector<std::string>& args) {
    if (args.empty()) return printUsage();
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "gpus") return runGpusCommand();
    if (command == "profiles") return runProfilesCommand();
    if (command == "hook") return runHookCommand(rest);
    if (command == "fgtest") return fgtestCommand(rest);
    // Gets the first remaining word, or no value when there is none; further words are ignored.
    if (command == "layer")
        return runLayerCommand(rest.empty() ? std::nullopt : std::optional<std::string>(rest[0]));
    if (command == "run") return runRunCommand(rest);
    return printUsage();
}

}  // namespace kestrelune::cli
