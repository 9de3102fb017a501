// A fresh process for the layer behaviour that depends on what happens once
// per process: reading KESTRELUNE, KESTRELUNE_LOG and KESTRELUNE_DEPTH, the
// first instance, and the exit handler. Prints what it found on standard
// output; the layer's log goes to standard error.
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/config_file.h"
#include "common/hook_files.h"
#include "layer/command_table.h"
#include "layer/environment.h"
#include "layer/hook/hook_endpoint.h"
#include "layer/hook/surface_windows.h"
#include "layer/instance.h"
#include "layer/log.h"
#include "layer/settings.h"
#include "tests/support/fake_next_layer.h"

using namespace kestrelune;
using namespace kestrelune::layer;

namespace kestrelune::layer::test {
int runPresentLogProbe(FakeNextLayer& fake);  // present_probe.cpp
}

namespace {

void printSettings() {
    LayerSettings& s = settings();
    std::lock_guard lock(s.mutex);
    std::printf("active=%d ready=%d profile=%s\n", s.active ? 1 : 0, s.frameGenReady ? 1 : 0,
                s.profile.name.c_str());
}

void writeStatus() {
    std::lock_guard lock(settings().mutex);
    writeStatusFile(0.0, 0.0);
}

bool hookFilesExist(int pid) {
    return std::filesystem::exists(hook::statusPath(pid)) ||
           std::filesystem::exists(hook::commandPath(pid));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    test::FakeNextLayer fake;

    if (mode == "activation") {
        // Two instances: only the first may activate and apply a profile.
        test::createInstanceThroughLayer(fake);
        printSettings();
        test::createInstanceThroughLayer(fake);
        printSettings();
        return 0;
    }
    if (mode == "config-reads") {
        // How often the first instance creation opens the configuration file.
        // Closes are watched too: inotify merges an event into an identical
        // one still unread, so two opens in a row would count as one.
        const int watch = ::inotify_init1(IN_NONBLOCK);
        if (watch < 0 ||
            ::inotify_add_watch(watch, config::configPath().c_str(), IN_OPEN | IN_CLOSE) < 0)
            return 3;
        test::createInstanceThroughLayer(fake);
        printSettings();
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                if (event->mask & IN_OPEN) ++opens;
                at += sizeof(inotify_event) + event->len;
            }
        }
        std::printf("opens=%d\n", opens);
        return 0;
    }
    if (mode == "present-log") return test::runPresentLogProbe(fake);
    if (mode == "log-enabled") {
        std::printf("enabled=%d\n", logEnabled() ? 1 : 0);
        ::setenv("KESTRELUNE_LOG", std::getenv("KESTRELUNE_LOG") ? "0" : "1", 1);
        std::printf("later=%d\n", logEnabled() ? 1 : 0);
        return 0;
    }
    if (mode == "depth") {
        // 1: every depth row answered, 0: none, 2: some.
        int answered = 0;
        const std::vector<const char*> rows = hookNames(HookGroup::depthTracking);
        for (const char* name : rows)
            answered += findHook(name) != nullptr ? 1 : 0;
        const int table = answered == 0 ? 0 : answered == static_cast<int>(rows.size()) ? 1 : 2;
        std::printf("tracking=%d table=%d\n", depthTrackingEnabled() ? 1 : 0, table);
        std::printf("aliases=%d\n",
                    findHook("vkCmdBeginRendering") != nullptr &&
                        findHook("vkCmdBeginRendering") == findHook("vkCmdBeginRenderingKHR"));
        return 0;
    }
    if (mode == "surface-first") {
        // No instance yet: the surface hooks cannot reach any next layer.
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        test::FakeObject stranger{&stranger, 0};
        std::printf("result=%d\n", vkCreateXcbSurfaceKHR(reinterpret_cast<VkInstance>(&stranger),
                                                         nullptr, nullptr, &surface));
        return 0;
    }
    if (mode == "status-exit") {
        test::createInstanceThroughLayer(fake);
        hook::HookCommand command;
        hook::sendHookCommand(::getpid(), command);
        writeStatus();
        std::printf("pid=%d files=%d\n", ::getpid(), hookFilesExist(::getpid()) ? 1 : 0);
        std::fflush(stdout);
        std::exit(0);
    }
    if (mode == "command-exit") {
        test::createInstanceThroughLayer(fake);
        hook::HookCommand command;
        hook::sendHookCommand(::getpid(), command);
        std::printf("pid=%d\n", ::getpid());
        std::fflush(stdout);
        std::exit(0);
    }
    if (mode == "fork-exit") {
        test::createInstanceThroughLayer(fake);
        writeStatus();
        std::fflush(stdout);
        pid_t child = ::fork();
        if (child == 0) std::exit(0);  // runs the inherited exit handler
        int status = 0;
        ::waitpid(child, &status, 0);
        std::printf("pid=%d after-child=%d\n", ::getpid(), hookFilesExist(::getpid()) ? 1 : 0);
        std::fflush(stdout);
        std::exit(0);
    }
    return 2;
}
