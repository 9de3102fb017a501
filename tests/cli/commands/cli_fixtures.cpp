#include "tests/cli/commands/cli_fixtures.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/process_scan.h"

namespace kestrelune::test {

ProcessResult runCli(const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> argv{KESTRELUNE_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env, {}, 60);
}

ProgramCopy::ProgramCopy(bool withLibrary, const std::string& dirName) {
    directory_ = root_.file(dirName);
    std::filesystem::create_directories(directory_);
    program_ = directory_ + "/kestrelune-cli";
    std::filesystem::copy_file(KESTRELUNE_CLI, program_);
    const std::string library = directory_ + "/libVkLayer_kestrelune.so";
    if (withLibrary) {
        writeFile(library, "not really a layer");
        library_ = std::filesystem::canonical(library).string();
    }
}

ProcessResult ProgramCopy::run(const std::vector<std::string>& args,
                               const std::map<std::string, std::optional<std::string>>& env) const {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env, {}, 60);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
    : ChildProcess([&argv] {
          const int devnull = ::open("/dev/null", O_RDWR);
          for (int fd = 0; fd < 3; ++fd)
              ::dup2(devnull, fd);
          std::vector<char*> args;
          for (const auto& a : argv)
              args.push_back(const_cast<char*>(a.c_str()));
          args.push_back(nullptr);
          ::execvp(args[0], args.data());
          ::_exit(127);
      }) {}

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

ChildProcess::~ChildProcess() {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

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
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

void writeStatus(int pid, const std::string& process, bool active, const std::string& profile) {
    hook::HookStatus status;
    status.process = process;
    status.active = active;
    status.profile = profile;
    writeStatus(pid, status);
}

void writeStatus(int pid, hook::HookStatus status) {
    std::string error;
    if (!hook::writeHookStatus(status, pid, error)) throw std::runtime_error(error);
}

}  // namespace kestrelune::test
