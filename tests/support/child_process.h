// Processes of the test's own: stand-in games and launchers that live while
// a case runs, pids of processes that are gone, and a way for a forked child
// to say it is ready.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kestrelune::test {

// A process of the test's own, in a process group of its own so that it and
// everything it started are killed and reaped with the object.
class ChildProcess {
public:
    // Runs argv[0] (looked up in PATH) with standard streams on /dev/null.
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

// One byte through a pipe: a forked child calls signal() once it has set
// itself up, the test calls wait() before it looks at the child. Make it
// before the fork.
class ReadySignal {
public:
    ReadySignal();
    ~ReadySignal();
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;
    void signal();
    // False when the child ended without signalling.
    bool wait();

private:
    int read_ = -1;
    int write_ = -1;
};

// Another program holding an exclusive flock on a file, as a stalled sender
// would; the lock goes with the object.
class FileLockHolder {
public:
    // Returns once the child holds the lock, or has failed to take it.
    explicit FileLockHolder(const std::string& path);
    bool holding() const { return holding_; }

private:
    ReadySignal ready_;
    ChildProcess child_;
    bool holding_;
};

}  // namespace kestrelune::test
