#include "common/config_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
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
// The kernel's own bound on a chain of links.
constexpr int kMaxLinkHops = 40;

constexpr const char* kNotReadBack = "the configuration would not read back, not saved: ";

// `path` with the folders above it resolved as the system resolves them (a
// relative link's "../" counts from where the link really lies), the last
// component left as it is; `path` itself when its folders cannot be looked
// at, which the caller then reports.
fs::path plainPath(const fs::path& path) {
    if (!path.has_parent_path()) return path;
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
    return ec ? path : folder / path.filename();
}
}  // namespace

std::optional<fs::path> configFileTarget(const fs::path& path, std::string& error) {
    fs::path current = path;
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::error_code ec;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) {
            error = "cannot read the link " + current.string() + ": " + ec.message();
            return std::nullopt;
        }
        // By its plain path, for every message and kept copy named after it.
        current = plainPath(next.is_absolute() ? next : current.parent_path() / next);
    }
    error = path.string() + ": " + std::generic_category().message(ELOOP);
    return std::nullopt;
}

fs::path configPath() {
    if (const char* path = nonEmptyEnv("KESTRELUNE_CONFIG")) return path;
    const char* xdg = nonEmptyEnv("XDG_CONFIG_HOME");
    const fs::path home = xdg ? fs::path(xdg) : homeDir() / ".config";
    return home / "kestrelune" / "config.toml";
}

Config loadConfig(const fs::path& path, std::string* error) {
    Config config;
    try {
        // Only a file that is not there is no error: anything else in its
        // place (a directory, a FIFO) and a path that cannot be looked at (a
        // circle of links) are reported by the read, so the user learns why
        // their settings are not used.
        if (struct stat st{}; ::stat(path.c_str(), &st) != 0 && errno == ENOENT) return config;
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

bool saveConfig(const Config& config, const fs::path& path, std::string& error,
                SavedConfig* saved) {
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
    const std::optional<fs::path> target = configFileTarget(path, error);
    if (!target) return false;
    if (*target != path && target->has_parent_path())
        fs::create_directories(target->parent_path(), ec);
    // A failed directory creation shows up as a failed write just below.
    if (struct stat st{}; ::lstat(target->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = target->string() + kNotRegularFile;
        return false;
    }
    std::string writeError;
    ReplaceFailure failure;
    ReplaceOutcome outcome;
    // The user's file: a mode given to it by hand stays, a new one gets the
    // mode any new file of theirs gets. Two settings windows may save at the
    // same moment, so each writes a temporary file of its own, named after
    // its pid, and never touches one it did not create.
    const ReplaceOptions options{.mode = 0666,
                                 .sync = FileSync::Durable,
                                 .fileMode = FileMode::LikeReplaced,
                                 .tempName = TempName::FirstFree};
    if (replaceFileAtomically(*target, text, ".tmp" + std::to_string(::getpid()), writeError,
                              options, &failure, saved ? &outcome : nullptr)) {
        if (saved) *saved = {*target, std::move(text), outcome.written, outcome.displaced};
        return true;
    }
    switch (failure.step) {
        case ReplaceFailure::Step::Create:
            error = "cannot write " + failure.temp.string();
            break;
        case ReplaceFailure::Step::Write:
            error = "write failed for " + failure.temp.string();
            break;
        default:
            error = std::generic_category().message(failure.errorNumber);
            break;
    }
    return false;
}

}  // namespace kestrelune::config
