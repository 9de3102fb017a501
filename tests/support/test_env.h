// Environment helpers for test programs: private directories, the software
// GPU, an X server and a session bus of the test's own, and child processes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrelune::test {

// Private root of this test program (HOME, XDG_* and the runtime directory
// live below it); created by the test main and removed at exit.
const std::string& testRoot();

// Path of Mesa's lavapipe ICD manifest, empty when it is not installed.
std::string lavapipeIcd();

// A fresh directory below testRoot(), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable for the life of the object and restores the
// previous value (or removes it) afterwards. Use only before the code under
// test starts threads.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// An Xvfb server of this test program, started on first use and stopped at
// exit; sets DISPLAY while it runs.
class XServer {
public:
    static XServer& shared();
    const std::string& display() const { return display_; }
    ~XServer();

private:
    XServer();
    int pid_ = -1;
    std::string display_;
};

// A private dbus-daemon session bus, started on first use and stopped at
// exit; sets DBUS_SESSION_BUS_ADDRESS while it runs.
class SessionBus {
public:
    static SessionBus& shared();
    const std::string& address() const { return address_; }
    ~SessionBus();

private:
    SessionBus();
    int pid_ = -1;
    std::string address_;
    std::string dir_;
};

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

// Whole file as a string (empty when unreadable); writes a file, creating parents.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace kestrelune::test
