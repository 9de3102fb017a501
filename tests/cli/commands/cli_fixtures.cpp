/*
 * Runs the built program, or a copy of it placed in a directory of its own, as a child process and
 * returns its ProcessResult. Both functions pass the caller's environment changes to runProcess
 * with the same fixed trailing arguments. ProgramCopy makes its directory under its own TempDir
 * and copies the binary there. When asked, it also writes a file under the layer library's name
 * beside the copy and keeps that file's canonical path.
 */
#include "tests/cli/commands/cli_fixtures.h"

#include <filesystem>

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
        // The canonical form lets tests compare library() directly with paths the program prints.
        library_ = std::filesystem::canonical(library).string();
    }
}

ProcessResult ProgramCopy::run(const std::vector<std::string>& args,
                               const std::map<std::string, std::optional<std::string>>& env) const {
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env, {}, 60);
}

}  // namespace kestrelune::test
