#include "cli/bench/fgtest.h"

#include <cstdio>

namespace kestrelune::cli {

int fgtestCommand(const std::vector<std::string>&) {
    std::fprintf(stderr, "fgtest is not available in this build\n");
    return 1;
}

}  // namespace kestrelune::cli
