#include "common/config_file.h"

#include <cstdlib>
#include <exception>
#include <sstream>
#include <system_error>

#include "common/atomic_file.h"
#include "common/config_text.h"
#include "common/config_toml.h"
#include "common/env.h"
#include "common/paths.h"

namespace kestrelune::config {

namespace fs = std::filesystem;

namespace {
// Far above any real configuration (a few KiB even with hundreds of games);
// the layer parses the file in every game process at instance creation, so a
// misplaced huge file must not cost a game seconds.
constexpr std::size_t kMaxConfigBytes = 256 * 1024;

constexpr const char* kNotReadBack = "the configuration would not read back, not saved: ";
}  // namespace

fs::path configPath() {
    if (const char* path = nonEmptyEnv("KESTRELUNE_CONFIG")) return path;
    const char* xdg = nonEmptyEnv("XDG_CONFIG_HOME");
    const fs::path home = xdg ? fs::path(xdg) : homeDir() / ".config";
    return home / "kestrelune" / "config.toml";
}

Config loadConfig(const fs::path& path, std::string* error) {
    Config config;
    try {
        std::error_code ec;
        if (!fs::is_regular_file(fs::status(path, ec)) || ec) return config;
        std::string readError;
        auto bytes = readRegularFile(path, kMaxConfigBytes, readError);
        if (!bytes) {
            if (error) *error = readError;
            return config;
        }
        if (const ConfigTextProblem problem = checkConfigText(*bytes);
            problem.kind != ConfigTextProblem::Kind::None) {
            if (error) *error = describeConfigTextProblem(problem, path.string());
            return config;
        }
        // Parsing from memory: toml11 sizes its buffer by seeking, which a
        // file swapped for something else between the check and the read
        // could fool.
        std::istringstream in(*bytes);
        const toml::value root = toml::parse(in, path.string());
        readConfigToml(root, config);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    } catch (...) {
        if (error) *error = "cannot read " + path.string();
    }
    return config;
}

bool saveConfig(const Config& config, const fs::path& path, std::string& error) {
    std::string text;
    try {
        std::ostringstream out;
        out << kConfigHeader << configToToml(config);
        text = out.str();
        // A name that is not UTF-8 (a program name can be any bytes) is
        // written as it is, but every reader would then refuse the whole file
        // and fall back to the defaults: keep the old file instead.
        if (const ConfigTextProblem problem = checkConfigText(text);
            problem.kind != ConfigTextProblem::Kind::None) {
            error = std::string(kNotReadBack) + describeConfigTextProblem(problem, path.string());
            return false;
        }
        std::istringstream check(text);
        (void)toml::parse(check, path.string());
    } catch (const toml::syntax_error& e) {
        error = kNotReadBack;
        error += std::string_view(e.what()).substr(0, std::string_view(e.what()).find('\n'));
        return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    // A failed directory creation shows up as a failed write just below.
    std::string writeError;
    ReplaceFailure failure;
    // The user's file: a mode given to it by hand stays, a new one gets the
    // mode any new file of theirs gets.
    if (replaceFileAtomically(path, text, ".tmp", writeError, 0666, &failure, FileSync::Durable,
                              FileMode::LikeReplaced))
        return true;
    const std::string temp = path.string() + ".tmp";
    switch (failure.step) {
        case ReplaceFailure::Step::Create:
            error = "cannot write " + temp;
            break;
        case ReplaceFailure::Step::Write:
            error = "write failed for " + temp;
            break;
        default:
            error = std::generic_category().message(failure.errorNumber);
            break;
    }
    return false;
}

}  // namespace kestrelune::config
