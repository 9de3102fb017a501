/*
 * Runs a body in a forked child that leads its own process group, polls /proc for that child's own
 * child, makes a pid whose process has already exited, and passes a one-byte ready signal over a
 * pipe. FileLockHolder joins these: its child takes an exclusive flock, signals, then sleeps until
 * killed, and holding_ records whether the signal came.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/process_scan.h"
#include "tests/support/run_process.h"

namespace kestrelune::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
    : ChildProcess([&argv] {
          // The child's stdin, stdout and stderr all go to /dev/null before exec.
          const int devnull = ::open("/dev/null", O_RDWR);
          for (int fd = 0; fd < 3; ++fd)
              ::dup2(devnull, fd);
          execOrExit(argv);
      }) {}

// setpgid runs in both processes so the group exists whichever side runs first.
ChildProcess::ChildProcess(const std::function<void()>& body) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setpgid(0, 0);
        body();
        ::_exit(0);
    }
    // Also from here, so that the group exists before anyone signals it.
    ::setpgid(pid_, pid_);
}

// The whole group is killed, then the child itself, and the child is reaped so no zombie remains.
ChildProcess::~ChildProcess() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

// Checks /proc every 20 ms for up to 10 s for a process whose parent is the child; returns 0 if
// none appears.
int ChildProcess::waitForChild() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const int candidate = std::stoi(name);
            if (hook::parentPid(candidate) == pid_) return candidate;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

int deadPid() {
    const pid_t pid = ::fork();
    // The child exits at once and is reaped, so the returned pid names no running process.
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

ReadySignal::ReadySignal() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    read_ = fds[0];
    write_ = fds[1];
}

ReadySignal::~ReadySignal() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
}

void ReadySignal::signal() {
    (void)!::write(write_, "x", 1);
}

bool ReadySignal::wait() {
    // Without our own write end open, a child that dies unready ends the read.
    ::close(write_);
    write_ = -1;
    char byte = 0;
    // Returns false when every write end is closed before a byte arrives.
    return ::read(read_, &byte, 1) == 1;
}

FileLockHolder::FileLockHolder(const std::string& path)
    : child_([this, path] {
          const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
          // On failure the child exits with 1 without writing, so wait in the parent returns
          // false.
          if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
          ready_.signal();
          for (;;)
              ::pause();
      }),
      holding_(ready_.wait()) {}

}  // namespace kestrelune::test
