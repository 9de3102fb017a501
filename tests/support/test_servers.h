// An X server and a session bus of the test program's own, so that tests
// never reach the developer's desktop.
#pragma once

#include <string>

namespace kestrelune::test {

// An Xvfb server of this test program, started on first use and stopped at
// exit; sets DISPLAY while it runs.
class XServer {
public:
    static XServer& shared();
    const std::string& display() const { return display_; }
    ~XServer();

private:
    XServer();
    int pid_ = -1;
    std::string display_;
};

// A private dbus-daemon session bus, started on first use and stopped at
// exit; sets DBUS_SESSION_BUS_ADDRESS while it runs.
class SessionBus {
public:
    static SessionBus& shared();
    const std::string& address() const { return address_; }
    ~SessionBus();

private:
    SessionBus();
    int pid_ = -1;
    std::string address_;
    std::string dir_;
};

}  // namespace kestrelune::test
