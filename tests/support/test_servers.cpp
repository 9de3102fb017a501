/*
 * Starts an Xvfb server and a dbus-daemon of the test program's own as child processes, each the
 * first time its shared() is called. Each constructor forks the server with a pipe whose write end
 * carries one line back: Xvfb writes its display number to the descriptor named by -displayfd, and
 * dbus-daemon writes its address to standard output, which spawn points at the pipe. readLine
 * waits up to 20 seconds for that line. An empty line means the server did not start, so it is
 * stopped and the constructor throws. Otherwise the matching environment variable is set, and the
 * destructor sends SIGTERM, waits for the child and unsets the variable.
 */
#include "tests/support/test_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::test {

namespace {

// Reads one line from fd within the timeout; empty on timeout or EOF.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        // A timeout or a failed poll goes back to the deadline check, which ends the loop once the
        // time is spent.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char c;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return {};
        if (c == '\n') return line;
        line += c;
    }
}

// The server's standard output goes to stdoutFd when given; everything else
// it says would only clutter the test's output.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Runs in the child: standard output is replaced only when a descriptor is given, while
        // standard input and error always go to /dev/null.
        if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 2);
        execOrExit(argv);
    }
    return pid;
}

void stop(int pid) {
    // The default pid_ is -1, and kill with -1 or 0 would signal every process the caller may
    // signal, or its whole group.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

XServer& XServer::shared() {
    // A function-local static, so the server starts on the first call and is stopped when static
    // objects are destroyed at exit.
    static XServer server;
    return server;
}

XServer::XServer() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1200x24",
                  "-nolisten", "tcp", "-noreset"},
                 -1);
    ::close(fds[1]);
    // The parent's copy of the write end is closed first, so an Xvfb that exits ends the read with
    // EOF instead of waiting the full 20 seconds.
    std::string number = readLine(fds[0], 20000);
    ::close(fds[0]);
    if (number.empty()) {
        stop(pid_);
        throw std::runtime_error("Xvfb did not start");
    }
    // A reply of "1" gives the display ":1".
    display_ = ":" + number;
    ::setenv("DISPLAY", display_.c_str(), 1);
}

XServer::~XServer() {
    stop(pid_);
    ::unsetenv("DISPLAY");
}

SessionBus& SessionBus::shared() {
    static SessionBus bus;
    return bus;
}

SessionBus::SessionBus() {
    dir_ = testRoot() + "/bus";
    std::filesystem::create_directories(dir_);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                  "--address=unix:path=" + dir_ + "/bus"},
                 fds[1]);
    ::close(fds[1]);
    address_ = readLine(fds[0], 20000);
    ::close(fds[0]);
    if (address_.empty()) {
        stop(pid_);
        throw std::runtime_error("dbus-daemon did not start");
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus::~SessionBus() {
    stop(pid_);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace kestrelune::test
