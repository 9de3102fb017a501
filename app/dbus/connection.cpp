/*
 * Implements the socket side of DbusConnection. connect resolves the address, opens a Unix stream
 * socket, authenticates with SASL EXTERNAL and sends Hello, after which send and readMessage move
 * whole messages. Incoming bytes collect in rxBuffer. readMessage asks parseFrame what the front
 * of the buffer holds, then either reads more with fill or drops the bytes it has used. Every wait
 * goes through waitReadable with an absolute deadline on the monotonic clock, so a retried or
 * split read never stretches the total wait.
 */
#include "app/dbus/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "app/dbus/bus_address.h"
#include "app/monotonic_clock.h"

namespace kestrelune::ui {

namespace {

constexpr int kAuthTimeoutMs = 1000;
// An answer that reaches this length without CR LF ends the read anyway and goes to authAccepted
// as it stands.
constexpr std::size_t kAuthAnswerMax = 512;
// Bytes asked of the socket per read; fill may read past n, and the surplus stays in rxBuffer for
// the next message.
constexpr std::size_t kReadChunk = 4096;

// Waits for input until the deadline; EINTR does not end the wait early.
bool waitReadable(int fd, std::int64_t deadlineNs) {
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The time left is recomputed on each turn, so a wait broken by a signal resumes with only
        // what remains.
        const int r = ::poll(&p, 1, msUntil(deadlineNs));
        if (r > 0) return true;
        // r == 0 means the deadline passed; any error other than EINTR also ends the wait as a
        // failure.
        if (r == 0 || errno != EINTR) return false;
    }
}

// MSG_NOSIGNAL: a bus that went away must not end the app with SIGPIPE.
bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // send may take only part of the buffer; the loop moves past what was written and sends
        // the rest.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A zero-byte write or a real error ends the write as a failure.
            return false;
        }
    }
    return true;
}

}  // namespace

DbusConnection::~DbusConnection() {
    close();
}

void DbusConnection::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    rxBuffer.clear();
}

bool DbusConnection::connect() {
    // Closing first lets connect be called again on a live connection, because the old socket and
    // any buffered bytes go before the new socket opens.
    close();
    const std::string address = sessionBusSocketAddress(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                        static_cast<unsigned>(::getuid()));
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;

    sockaddr_un sa{};
    // sun_path must hold the address plus a terminator for file paths, so longer addresses are
    // refused rather than cut short.
    if (address.empty() || address.size() > sizeof sa.sun_path - 1) {
        close();
        return false;
    }
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.data(), address.size());
    // A file path is passed with its NUL, an abstract name without one.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() +
                                               (address[0] != '\0' ? 1 : 0));
    // The order matters. Authentication runs on the connected socket, and Hello is the first call
    // after BEGIN; call can use the socket because fd is already set. Any failed step closes the
    // socket.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0 || !authenticate() ||
        !call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")) {
        close();
        return false;
    }
    return true;
}

bool DbusConnection::authenticate() {
    const std::string request = authExternalRequest(static_cast<unsigned>(::getuid()));
    // The request goes out in a single send, and a short write counts as failure.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return false;

    // One byte at a time: what follows the answer's line belongs to the
    // message stream. One deadline for the whole answer, so a server that
    // trickles bytes cannot hold the app.
    const std::int64_t deadline = monotonicNs() + std::int64_t{kAuthTimeoutMs} * 1'000'000;
    std::string answer;
    while (answer.size() < kAuthAnswerMax &&
           !(answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\r\n") == 0)) {
        if (!waitReadable(fd, deadline)) return false;
        char c = 0;
        // Reading one byte at a time keeps bytes after CR LF in the socket for the message stream.
        if (::read(fd, &c, 1) != 1) return false;
        answer += c;
    }
    if (!authAccepted(answer)) return false;

    static constexpr char kBegin[] = "BEGIN\r\n";
    // After BEGIN the socket carries only binary messages, which readMessage then parses.
    return ::send(fd, kBegin, sizeof kBegin - 1, MSG_NOSIGNAL) ==
           static_cast<ssize_t>(sizeof kBegin - 1);
}

bool DbusConnection::send(const DbusMessage& message) {
    if (fd < 0) return false;
    const std::vector<std::uint8_t> bytes = marshalMessage(message);
    return writeAll(fd, bytes.data(), bytes.size());
}

bool DbusConnection::fill(std::uint64_t n, int timeoutMs) {
    const std::int64_t deadline = monotonicNs() + std::int64_t{timeoutMs} * 1'000'000;
    std::uint8_t chunk[kReadChunk];
    // Bytes already buffered count toward n: with 10 buffered and n = 16, one read of 6 or more
    // bytes is enough.
    while (rxBuffer.size() < n) {
        if (fd < 0 || !waitReadable(fd, deadline)) return false;
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 is end of stream, meaning the bus closed the socket.
        if (got <= 0) return false;
        rxBuffer.insert(rxBuffer.end(), chunk, chunk + got);
    }
    return true;
}

bool DbusConnection::readMessage(DbusMessage& out, int timeoutMs) {
    // One deadline covers every parse, skip and fill in this call.
    const std::int64_t deadline = monotonicNs() + std::int64_t{timeoutMs} * 1'000'000;
    while (fd >= 0) {
        const Frame frame = parseFrame(rxBuffer.data(), rxBuffer.size(), out);
        switch (frame.kind) {
            case Frame::Kind::NeedMore:
                // NeedMore gives the total the frame needs (16 bytes for the fixed header, then
                // the whole message), so fill is asked for exactly that, with only the time still
                // left.
                if (!fill(frame.size, msUntil(deadline))) return false;
                break;
            case Frame::Kind::Skip:
                // A skipped message is removed from the front and the loop parses whatever follows
                // it.
                rxBuffer.erase(rxBuffer.begin(),
                               rxBuffer.begin() + static_cast<std::ptrdiff_t>(frame.size));
                break;
            case Frame::Kind::Message:
                rxBuffer.erase(rxBuffer.begin(),
                               rxBuffer.begin() + static_cast<std::ptrdiff_t>(frame.size));
                return true;
            case Frame::Kind::Broken:
                // Where the next message would start is unknown: every later
                // read would fail the same way, so the connection ends here.
                close();
                return false;
        }
    }
    // Reached only when no socket was open at the start.
    return false;
}

}  // namespace kestrelune::ui
