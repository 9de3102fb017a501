// Fixtures shared by the tool's command tests: running the real program,
// stand-in game processes and their status files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/hook_files.h"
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

// A process of the test's own, in a process group of its own so that it and
// everything it started are killed and reaped with the object.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    // Runs `body` in a forked copy of this program, which then exits.
    explicit ChildProcess(const std::function<void()>& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    int pid() const { return pid_; }
    // A child of this process, waited for up to a few seconds; 0 when none came.
    int waitForChild() const;

private:
    int pid_ = -1;
};

// A pid whose process has exited and been reaped.
int deadPid();

// Writes the status file of `pid` as the layer would.
void writeStatus(int pid, const std::string& process, bool active = false,
                 const std::string& profile = {});
void writeStatus(int pid, hook::HookStatus status);

}  // namespace kestrelune::test
