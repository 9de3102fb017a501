// Environment helpers for test programs: private directories, environment
// variables and files.
#pragma once

#include <optional>
#include <string>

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

// Whole file as a string (empty when unreadable); writes a file, creating parents.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace kestrelune::test
