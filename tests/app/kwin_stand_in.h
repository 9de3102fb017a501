// The KWin stand-in (tests/stand_ins/kwin) as a test drives it: started on
// the test program's session bus in one mode, its event log read back.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace kestrelune::test {

class KwinStandIn {
public:
    // Starts the stand-in (SessionBus::shared() must run) and waits until it
    // is on the bus; throws when it does not get there. `options` go to its
    // command line as they are (the active window's --pid, --class, --caption).
    explicit KwinStandIn(const std::string& mode, const std::vector<std::string>& options = {});

    // The logged events in order, without their times; the "ready" line and
    // answers that come only when the app has gone ("report-error") are left
    // out, since when they arrive is not the app's doing.
    std::vector<std::string> events() const;
    // The time (CLOCK_MONOTONIC seconds) of the first and the last event
    // that begins with `prefix`; -1 when there is none.
    double firstTime(const std::string& prefix) const;
    double lastTime(const std::string& prefix) const;
    // The text of the n-th loaded script, as the stand-in read it at load time.
    std::string script(int n) const;
    std::string diagnostics() const;

private:
    std::vector<std::string> lines() const;
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace kestrelune::test
