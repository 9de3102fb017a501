// kestrelune-cli: the terminal tool. One command per run.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/dispatch.h"

int main(int argc, char** argv) {
    try {
        return kestrelune::cli::runTool(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // Not reached by the commands' own failures, which report themselves;
        // this keeps an unexpected one to the tool's one-line error form.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
