// Runs `kestrelune-cli fgtest` in this process on a chosen engine and keeps
// what it printed, so the report's lines can be compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/bench/fgtest.h"

namespace kestrelune::cli::fake {

struct FgtestOutcome {
    int code = -1;
    std::string out, err;
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            v.push_back(line);
        return v;
    }
};

inline FgtestOutcome runFgtest(const std::vector<std::string>& args, const DeviceFactory& devices) {
    FgtestOutcome r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.code = fgtestCommand(args, devices);
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

}  // namespace kestrelune::cli::fake
