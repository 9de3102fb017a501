#include "tests/stand_ins/semaphore_fd_layer/mirror.h"

#include <condition_variable>
#include <thread>

namespace kestrelune::test::semaphore_fd {

namespace {

// Polling keeps one thread enough for any number of timelines on any number
// of devices; the pause is short next to a frame and cheap on a shared CPU.
constexpr std::chrono::microseconds kPollPause{100};

// Never destroyed: a process may exit with a device still alive (the frame
// generation layer keeps its engine device for the life of the process), and
// the worker's thread and condition variable destroyed under it at exit would
// abort or block the exit.
std::condition_variable& g_wake = *new std::condition_variable;
std::thread& g_worker = *new std::thread;
unsigned g_generation = 0;

// One pass over the tasks; true for a task that is finished.
bool step(MirrorTask& task, std::chrono::steady_clock::time_point now) {
    const uint64_t value = counterValue(task.source);
    if (value >= task.value) {
        if (!(task.destination == task.source)) raise(task.destination, task.value);
        return true;
    }
    if (value > task.seen) {
        task.seen = value;
        task.deadline = now + kWaitBound;
    }
    if (task.bounded && now >= task.deadline) {
        raise(task.destination, task.value);
        task.destination.device->lost = true;
        return true;
    }
    return false;
}

void run(unsigned generation) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    while (generation == g_generation) {
        if (s.tasks.empty()) {
            g_wake.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(s.tasks, [&](MirrorTask& task) { return step(task, now); });
        lock.unlock();
        std::this_thread::sleep_for(kPollPause);
        lock.lock();
    }
}

}  // namespace

void enqueue(std::vector<MirrorTask> tasks) {
    if (tasks.empty()) return;
    State& s = state();
    s.tasks.insert(s.tasks.end(), tasks.begin(), tasks.end());
    if (!g_worker.joinable()) g_worker = std::thread(run, g_generation);
    g_wake.notify_all();
}

void dropTasks(const std::function<bool(const MirrorTask&)>& drop) {
    std::erase_if(state().tasks, [&](const MirrorTask& task) {
        if (!drop(task)) return false;
        if (task.bounded) raise(task.destination, task.value);
        return true;
    });
}

void stopWorkerIfIdle() {
    std::thread finished;
    {
        std::lock_guard lock(state().mutex);
        if (!state().devices.empty() || !g_worker.joinable()) return;
        ++g_generation;
        finished = std::move(g_worker);
        g_wake.notify_all();
    }
    finished.join();
}

}  // namespace kestrelune::test::semaphore_fd
