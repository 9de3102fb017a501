// The host thread that carries values between the timelines of different
// devices: a queue of one device cannot name another device's semaphore.
#pragma once

#include <functional>
#include <vector>

#include "tests/stand_ins/semaphore_fd_layer/records.h"

namespace kestrelune::test::semaphore_fd {

// Under state().mutex. Starts the thread when it is not running.
void enqueue(std::vector<MirrorTask> tasks);

// Under state().mutex: removes the tasks `drop` selects, first raising the
// destination of each bounded one so no queue stays blocked on it.
void dropTasks(const std::function<bool(const MirrorTask&)>& drop);

// Without state().mutex held: ends the thread when nothing needs it any more
// (no device left), so the loader can unload the library.
void stopWorkerIfIdle();

}  // namespace kestrelune::test::semaphore_fd
