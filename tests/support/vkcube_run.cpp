/*
 * Runs vkcube as a child process with its standard output and error sent to files in a private
 * directory below the test root, and gives tests ways to watch it. waitUntil is the polling loop
 * behind the log check, the window search and the wait for exit. The window is found among the
 * root window's children by matching its owning process through XRes, and both grab and close
 * depend on that search. running() and close() share exited_ and exitCode_, so the child is reaped
 * only once. The destructor kills a child that was never reaped and removes the directory.
 */
#include "tests/support/vkcube_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/x11_focus.h"
#include "tests/support/run_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::test {

// done is tested before the deadline, so a condition that already holds returns true even with a
// zero limit; after that it polls every 20 ms.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    // Searching again from at + 1 counts overlapping matches: "aa" in "aaa" is found at 0 and at
    // 1, giving 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Keeps each whole line that holds any of the three markers.
std::vector<std::string> validationErrors(const std::string& output) {
    std::vector<std::string> errors;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("Validation Error") != std::string::npos ||
            line.find("SYNC-HAZARD") != std::string::npos ||
            line.find("UNASSIGNED") != std::string::npos)
            errors.push_back(line);
    return errors;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Returns right after the fork, without waiting for vkcube to start.
VkcubeRun::VkcubeRun(const GameEnv& env, const std::vector<std::string>& args) {
    // Its own directory below the test root, so the files outlive nothing
    // but the run.
    std::string pattern = testRoot() + "/vkcube-XXXXXX";
    // mkdtemp fills in the XXXXXX in place in the string's own buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no directory for vkcube's output");
    dir_ = pattern;
    outPath_ = dir_ + "/out";
    errPath_ = dir_ + "/err";
    std::vector<std::string> argv{"vkcube"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    // Only the child applies the environment entries. Files are created with mode 0600 and
    // truncated, and an entry without a value unsets the variable.
    if (pid_ == 0) {
        const int outFd = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        for (const auto& [name, value] : env) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        execOrExit(argv);
    }
}

VkcubeRun::~VkcubeRun() {
    // Only a child that running() or close() has not reaped is killed and waited for.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    // The output files go with the directory, so out() and err() read nothing after this.
    std::filesystem::remove_all(dir_, ignored);
}

std::string VkcubeRun::out() const {
    return readFile(outPath_);
}

std::string VkcubeRun::err() const {
    return readFile(errPath_);
}

std::string VkcubeRun::all() const {
    // Standard output comes first, then standard error, not in the order they were written.
    return out() + err();
}

namespace {

int exitCode(int status) {
    // A signal maps to 128 plus its number, as in the shell: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool VkcubeRun::running() const {
    if (exited_) return false;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, and any result other than pid_ is
    // taken as still running.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // Reaped here: close() must not wait for it again.
    exited_ = true;
    exitCode_ = exitCode(status);
    return false;
}

bool VkcubeRun::waitForLog(const std::string& line, int times,
                           std::chrono::milliseconds limit) const {
    // Re-reads the whole error file on each poll; with times 2 it waits until the line has
    // appeared twice.
    return waitUntil([&] { return occurrences(err(), line) >= times; }, limit);
}

xcb_window_t VkcubeRun::window(FakeWm& wm) const {
    // found keeps the first match across polls. It stays 0 when no direct child of the root
    // belongs to pid_ within 30 seconds.
    xcb_window_t found = 0;
    waitUntil(
        [&] {
            xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
                wm.connection(), xcb_query_tree(wm.connection(), wm.root()), nullptr);
            if (!tree) return false;
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
                if (focus::windowPidFromXRes(wm.connection(), children[i]) == pid_)
                    found = children[i];
            std::free(tree);
            return found != 0;
        },
        std::chrono::seconds(30));
    return found;
}

std::vector<std::uint8_t> VkcubeRun::grab(std::uint32_t width, std::uint32_t height) const {
    // A fresh connection for each grab.
    FakeWm wm;
    const xcb_window_t w = window(wm);
    if (!w) return {};
    auto* reply = xcb_get_image_reply(
        wm.connection(),
        xcb_get_image(wm.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0,
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
        nullptr);
    if (!reply) return {};
    std::vector<std::uint8_t> bytes;
    const int length = xcb_get_image_data_length(reply);
    // Only a reply of exactly 4 bytes per pixel is kept: 128x96 needs 49152 bytes, and any other
    // length gives an empty result.
    if (length == static_cast<int>(width * height * 4))
        bytes.assign(xcb_get_image_data(reply), xcb_get_image_data(reply) + length);
    std::free(reply);
    return bytes;
}

int VkcubeRun::close() {
    // Asks the window to close the way a window manager does, then gives vkcube 60 seconds to
    // exit; -1 when no window is found or it does not exit in time.
    if (exited_) return exitCode_;
    {
        FakeWm wm;
        const xcb_window_t w = window(wm);
        if (w == 0) return -1;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = wm.atom("WM_PROTOCOLS");
        event.data.data32[0] = wm.atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        // With an empty event mask, the event goes to the client that created the window.
        xcb_send_event(wm.connection(), 0, w, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&event));
        // Waits until the server has handled the event before the connection closes at the end of
        // the block.
        wm.sync();
    }
    int status = 0;
    if (!waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                   std::chrono::seconds(60)))
        return -1;
    // Marks the child reaped, so neither running() nor the destructor waits for it again.
    exited_ = true;
    exitCode_ = exitCode(status);
    return exitCode_;
}

}  // namespace kestrelune::test
