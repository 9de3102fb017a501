/*
 * Implements the test environment helpers: finding lavapipe's ICD manifest, numbered scratch
 * directories under the test root, scoped environment variables, and whole-file reads and writes.
 */
#include "tests/support/test_env.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrelune::test {

std::string lavapipeIcd() {
    // Returns the first file in either directory whose name starts with lvp_icd and ends with
    // .json. The error_code keeps a missing directory from throwing; such a directory just yields
    // no entries.
    for (const char* dir : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("lvp_icd", 0) == 0 && name.size() > 5 &&
                name.compare(name.size() - 5, 5, ".json") == 0)
                return entry.path().string();
        }
    }
    return {};
}

TempDir::TempDir() {
    // The atomic counter gives each TempDir in the process its own name: tmp0, tmp1 and so on.
    // remove_all first clears anything already at that path.
    static std::atomic<int> counter{0};
    path_ = testRoot() + "/tmp" + std::to_string(counter++);
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
    // The old value is copied into a string before setenv, since getenv's pointer may not survive
    // the change.
    if (const char* old = std::getenv(name.c_str())) previous_ = old;
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    fs::path p(path);
    // A bare file name has no parent path, so nothing is created for it.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Failure to open or to write shows up as the stream's error state after the write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace kestrelune::test
