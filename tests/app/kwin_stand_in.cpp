#include "tests/app/kwin_stand_in.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kestrelune::test {

// Options are appended after the fixed arguments. The loop then polls the log every 20 ms for up
// to 20 s and throws with the log and stderr if " ready " never shows up.
KwinStandIn::KwinStandIn(const std::string& mode, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"/usr/bin/python3", KWIN_STAND_IN, "--mode", mode, "--log",
                                  dir_.path(),        "--lifetime",  "120"};
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = std::make_unique<ChildProcess>(argv);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readFile(dir_.file("log")).find(" ready ") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the KWin stand-in did not start: " + diagnostics());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The log is reread on every call, so later calls also see events logged since the last one.
std::vector<std::string> KwinStandIn::lines() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(dir_.file("log")));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> KwinStandIn::events() const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
        // A line with no blank makes find return npos, and npos + 1 wraps to 0, so the whole line
        // is kept.
        const std::string event = line.substr(line.find(' ') + 1);
        // rfind(x, 0) == 0 is a prefix test. Ready lines and report-error lines are dropped,
        // because when they arrive does not depend on the app.
        if (event.rfind("ready ", 0) == 0 || event.rfind("report-error ", 0) == 0) continue;
        out.push_back(event);
    }
    return out;
}

// The prefix is matched right after the time. For a line "12.5 report 1 …", firstTime("report 1")
// returns 12.5.
double KwinStandIn::firstTime(const std::string& prefix) const {
    for (const std::string& line : lines())
        if (line.compare(line.find(' ') + 1, prefix.size(), prefix) == 0)
            return std::stod(line.substr(0, line.find(' ')));
    return -1;
}

// Unlike firstTime, this scans every line and keeps overwriting the time, so the last matching
// line wins.
double KwinStandIn::lastTime(const std::string& prefix) const {
    double time = -1;
    for (const std::string& line : lines())
        if (line.compare(line.find(' ') + 1, prefix.size(), prefix) == 0)
            time = std::stod(line.substr(0, line.find(' ')));
    return time;
}

std::string KwinStandIn::script(int n) const {
    return readFile(dir_.file("script-" + std::to_string(n) + ".js"));
}

std::string KwinStandIn::diagnostics() const {
    return "log:\n" + readFile(dir_.file("log")) + "stderr:\n" + readFile(dir_.file("stderr"));
}

}  // namespace kestrelune::test
