// Running a program to completion and collecting what it printed, and the
// exec step every forked child of the tests shares.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrelune::test {

struct ProcessResult {
    int exitCode = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH) with the current environment changed by
// `env` (a value of std::nullopt removes the variable), feeding `input` on
// standard input; waits at most timeoutSeconds, then kills it.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         const std::string& input = {}, int timeoutSeconds = 120);

// For a forked child: becomes argv[0] (looked up in PATH), or says why not
// on standard error and exits with 127, as a shell does.
[[noreturn]] void execOrExit(const std::vector<std::string>& argv);

}  // namespace kestrelune::test
