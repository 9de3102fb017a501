// Which writers pay for an fsync. This program carries its own fsync, which
// the static common library links against instead of the C library's; it
// counts the calls and does the real work through the system call.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "common/config_file.h"
#include "common/hook_files.h"
#include "tests/support/test_env.h"

namespace {
std::atomic<int> fsyncCalls{0};
}  // namespace

extern "C" int fsync(int fd) {
    ++fsyncCalls;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace kestrelune {
namespace {

TEST(FileSync, OnlyTheUsersConfigurationIsSynced) {
    test::TempDir dir;
    const struct {
        const char* name;
        std::function<bool()> write;
        bool synced;
    } cases[] = {
        {"configuration",
         [&] {
             std::string error;
             return config::saveConfig(config::Config{}, dir.file("config.toml"), error);
         },
         true},
        {"hook command",
         [] {
             hook::HookCommand command{true, "auto", 0};
             return hook::sendHookCommand(1999999, command);
         },
         false},
        {"status",
         [] {
             std::string error;
             return hook::writeHookStatus(hook::HookStatus{}, 1999998, error);
         },
         false},
    };
    for (const auto& c : cases) {
        const int before = fsyncCalls;
        ASSERT_TRUE(c.write()) << c.name;
        EXPECT_EQ(fsyncCalls > before, c.synced) << c.name;
    }
}

}  // namespace
}  // namespace kestrelune
