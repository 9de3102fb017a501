/*
 * Starts xdg-open on a target without waiting for it to finish. A file-actions set sends the
 * child's stdout and stderr to /dev/null, and posix_spawnp searches the PATH and passes on the
 * current environment. A detached thread then waits for the child. A failure to prepare or to
 * spawn returns false, with a strerror text in `error`.
 */
#include "app/ui/open_external.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace kestrelune::ui {

bool openExternal(const std::string& target, std::string& error) {
    posix_spawn_file_actions_t actions;
    if (const int e = posix_spawn_file_actions_init(&actions); e != 0) {
        error = std::string("cannot start xdg-open: ") + std::strerror(e);
        return false;
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string argument = target;
    // posix_spawnp takes non-const char*, so the name and target are copied into local strings
    // whose buffers live through the spawn. The list ends with nullptr as exec requires.
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    // Freed once the spawn has been tried, whether or not it worked. The init-failure path returns
    // before there is anything to free.
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
        error = std::string("cannot start xdg-open: ") + std::strerror(e);
        return false;
    }
    // Reaped so that no zombie is left; the exit status does not matter.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace kestrelune::ui
