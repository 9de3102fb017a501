// Where the session bus listens and how the app introduces itself to it:
// the texts of the connection's set-up, apart from the socket that carries
// them.
#pragma once

#include <string>

namespace kestrelune::ui {

// The Unix socket address of the session bus, from the value of
// DBUS_SESSION_BUS_ADDRESS (null or empty: unset) and the user id: the
// first "unix:" entry with "path=" (a file) or "abstract=" (a NUL byte, then
// the name), else "/run/user/<uid>/bus".
std::string sessionBusSocketAddress(const char* envAddress, unsigned uid);

// The first line a client sends: a NUL byte, then "AUTH EXTERNAL " with the
// decimal user id written as hex digits of its characters, then CR LF.
std::string authExternalRequest(unsigned uid);

// Whether the server's answer to that request accepts the client.
bool authAccepted(const std::string& answer);

}  // namespace kestrelune::ui
