#include "cli/run_command.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "cli/usage.h"

namespace kestrelune::cli {

RunRequest parseRunArguments(const std::vector<std::string>& args) {
    RunRequest request;
    size_t i = 0;
    while (i < args.size()) {
        const std::string& word = args[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word == "-p" || word == "--profile") {
            // A profile option without its name is a mistake, not a program;
            // so is one whose "name" is the "--" that starts the command.
            if (i + 1 == args.size() || args[i + 1] == "--") return {};
            request.profile = args[i + 1];
            i += 2;
            continue;
        }
        break;
    }
    request.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return request;
}

std::string layerMissingNotice(const install::LayerInstallStatus& status) {
    if (status.installed || status.systemManifest) return {};
    return "the Kestrelune layer is not installed, so the program runs without it "
           "(install it with: kestrelune-cli layer install)\n";
}

int runRunCommand(const std::vector<std::string>& args) {
    const RunRequest request = parseRunArguments(args);
    if (request.command.empty()) return printUsage();
    // Standard error: the program's own output keeps standard output.
    std::fputs(layerMissingNotice(install::layerInstallStatus()).c_str(), stderr);
    ::setenv("KESTRELUNE", "1", 1);
    ::unsetenv("DISABLE_KESTRELUNE");
    if (request.profile) ::setenv("KESTRELUNE_PROFILE", request.profile->c_str(), 1);
    // No shell: the command's words reach the program exactly as given.
    std::vector<char*> argv;
    argv.reserve(request.command.size() + 1);
    for (const std::string& word : request.command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    ::execvp(argv[0], argv.data());
    std::perror(argv[0]);
    return 127;
}

}  // namespace kestrelune::cli
