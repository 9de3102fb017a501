// Runs the focused-window lookup for windows of a client that reaches the X
// server over TCP, for which the server knows no process. Meant to run in a
// private network namespace: it starts its own Xvfb listening on TCP there,
// runs a fixed series of cases and prints one line per case.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/x11_focus.h"
#include "tests/support/fake_wm.h"

namespace {

int startXvfb(std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-listen", "tcp", "-screen", "0",
                 "320x240x24", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    display = number;
    return number.empty() ? -1 : pid;
}

void lookup(const char* label) {
    std::string error;
    const auto w = kestrelune::focus::focusedX11Window(error);
    if (w)
        std::printf("%s: pid=%d title=%s\n", label, w->pid, w->title.c_str());
    else
        std::printf("%s: error: %s\n", label, error.c_str());
}

void runCases() {
    kestrelune::test::FakeWm wm;
    const xcb_window_t w = wm.createWindow();
    wm.setActiveWindow(w);
    wm.setString(w, "WM_NAME", "STRING", "Remote game");
    std::printf("server pid: %d\n", kestrelune::focus::windowPidFromXRes(wm.connection(), w));
    lookup("no claim");
    wm.setCardinal(w, "_NET_WM_PID", 4242);
    lookup("claim 4242");
    wm.setCardinal(w, "_NET_WM_PID", 0);
    lookup("claim 0");
    wm.setCardinal(w, "_NET_WM_PID", static_cast<uint32_t>(-5));
    lookup("claim -5");
    wm.removeProperty(w, "WM_NAME");
    lookup("no title");
}

}  // namespace

int main() {
    std::string number;
    const int server = startXvfb(number);
    if (server < 0) {
        std::printf("no Xvfb\n");
        return 2;
    }
    ::setenv("DISPLAY", ("127.0.0.1:" + number).c_str(), 1);
    int status = 0;
    // The server must not outlive the probe, whatever happens here.
    try {
        runCases();
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        status = 1;
    }
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return status;
}
