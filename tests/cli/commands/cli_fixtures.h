// Fixtures shared by the tool's command tests: running the real program,
// from the build tree or from a copy of its own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::test {

// The built kestrelune-cli with `args`, in this test's private environment
// changed by `env`.
ProcessResult runCli(const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env = {});

// A copy of kestrelune-cli in a directory of its own, so that the layer
// library it finds next to itself is the stand-in put there (or none).
class ProgramCopy {
public:
    // `dirName` is the directory below a fresh temporary one that holds the copy.
    explicit ProgramCopy(bool withLibrary = true, const std::string& dirName = "bin");
    const std::string& program() const { return program_; }
    const std::string& directory() const { return directory_; }
    // The stand-in library, canonical; meaningful when made withLibrary.
    const std::string& library() const { return library_; }
    ProcessResult run(const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env = {}) const;

private:
    TempDir root_;
    std::string directory_, program_, library_;
};

}  // namespace kestrelune::test
