// The settings app's own session-bus client: one Unix socket, SASL EXTERNAL,
// and blocking method calls with bounded waits. No D-Bus library is used.
// Everything runs on the app's one thread; every wait is a poll with a
// time-out, so a silent or flooding peer costs time, never a hang.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dbus/wire.h"

namespace kestrelune::ui {

// How long one call waits for its answer, in all.
inline constexpr int kCallTimeoutMs = 1000;
// Calls that arrive while the app waits for an answer are kept for the probe
// poll; beyond this many, later ones are dropped unanswered.
inline constexpr std::size_t kMaxPendingCalls = 32;

class DbusConnection {
public:
    DbusConnection() = default;
    ~DbusConnection();
    DbusConnection(const DbusConnection&) = delete;
    DbusConnection& operator=(const DbusConnection&) = delete;

    // Resolves the bus address, connects, authenticates and says Hello.
    // On any failure the socket is closed and the result is false.
    bool connect();
    bool connected() const { return fd >= 0; }
    // Drops the socket and whatever was buffered; later calls fail at once.
    void close();

    // Writes one message whole (its serial as given).
    bool send(const DbusMessage& message);
    // Takes the next whole message within timeoutMs (0: only what has
    // arrived). Messages the app cannot read are dropped on the way; a
    // stream that cannot be followed closes the connection.
    bool readMessage(DbusMessage& out, int timeoutMs);
    // Reads until rxBuffer holds at least n bytes, within timeoutMs in all.
    bool fill(std::uint64_t n, int timeoutMs);

    // One method call and its METHOD_RETURN; nothing after an ERROR, a
    // failure, or kCallTimeoutMs without the answer.
    std::optional<DbusMessage> call(const std::string& destination, const std::string& path,
                                    const std::string& interface, const std::string& member,
                                    const std::vector<DbusArg>& args = {});
    bool nameHasOwner(const std::string& name);
    // The unique name that owns `name`; empty when it has no owner.
    std::string nameOwner(const std::string& name);
    // Claims `name` without queueing; whether it worked is not reported.
    void requestName(const std::string& name);
    // The empty METHOD_RETURN that answers `methodCall`.
    void sendEmptyReturn(const DbusMessage& methodCall);
    // Keeps a METHOD_CALL for the probe poll, unless kMaxPendingCalls wait.
    void queueCall(DbusMessage&& methodCall);

    int fd = -1;
    std::uint32_t serial = 0;  // the serial handed out last
    std::vector<std::uint8_t> rxBuffer;
    std::vector<DbusMessage> pendingCalls;

private:
    bool authenticate();
};

}  // namespace kestrelune::ui
