/*
 * Builds method calls on DbusConnection, waits for their answers, and wraps the few bus-daemon
 * requests the app uses. call stamps each request with the next serial, sends it, then reads
 * messages until one carries that serial as its reply serial. METHOD_CALLs that arrive in the
 * meantime go to pendingCalls. Signals and replies to other serials are dropped. The helpers read
 * the first body argument of the answer and fall back to false, empty or nothing when the call
 * fails.
 */
#include <utility>

#include "app/dbus/connection.h"
#include "app/monotonic_clock.h"

namespace kestrelune::ui {

namespace {

constexpr char kBusDaemon[] = "org.freedesktop.DBus";
constexpr char kBusDaemonPath[] = "/org/freedesktop/DBus";
// RequestName's DO_NOT_QUEUE: fail at once when another process holds the name.
constexpr std::uint32_t kDoNotQueue = 4;

}  // namespace

std::optional<DbusMessage> DbusConnection::call(const std::string& destination,
                                                const std::string& path,
                                                const std::string& interface,
                                                const std::string& member,
                                                const std::vector<DbusArg>& args) {
    if (fd < 0) return std::nullopt;
    DbusMessage request;
    request.type = kMethodCall;
    // Pre-increment, so the first serial sent is 1; zero stands for an absent reply serial.
    request.serial = ++serial;
    request.destination = destination;
    request.path = path;
    request.interface = interface;
    request.member = member;
    request.args = args;
    if (!send(request)) return std::nullopt;

    // One deadline for the whole call: a peer that keeps sending other
    // messages must not keep the app waiting past it.
    const std::int64_t deadline = monotonicNs() + std::int64_t{kCallTimeoutMs} * 1'000'000;
    DbusMessage m;
    // readMessage is given only the time left, so the whole call stays within kCallTimeoutMs
    // however many messages pass by.
    while (readMessage(m, msUntil(deadline))) {
        // A reply to an earlier call that timed out carries an older serial, so it fails this
        // match and is dropped.
        const bool answers = m.replySerial == request.serial;
        if (m.type == kMethodReturn && answers) return m;
        if (m.type == kError && answers) return std::nullopt;
        if (m.type == kMethodCall) queueCall(std::move(m));
        // Checked after every message as well, so a steady stream of unrelated messages cannot
        // keep the loop running past the deadline.
        if (monotonicNs() >= deadline) break;
    }
    return std::nullopt;
}

bool DbusConnection::nameHasOwner(const std::string& name) {
    const auto reply =
        call(kBusDaemon, kBusDaemonPath, kBusDaemon, "NameHasOwner", {stringArg(name)});
    // NameHasOwner answers with a boolean, which readBody stores in number as 0 or 1; a failed
    // call or an empty reply reads as no owner.
    return reply && !reply->args.empty() && reply->args[0].number != 0;
}

std::string DbusConnection::nameOwner(const std::string& name) {
    const auto reply =
        call(kBusDaemon, kBusDaemonPath, kBusDaemon, "GetNameOwner", {stringArg(name)});
    // GetNameOwner answers with an error when the name has no owner, and call turns that error
    // into nothing, so the result is the empty string.
    if (!reply || reply->args.empty() || reply->args[0].type != 's') return {};
    return reply->args[0].text;
}

void DbusConnection::requestName(const std::string& name) {
    (void)call(kBusDaemon, kBusDaemonPath, kBusDaemon, "RequestName",
               {stringArg(name), uint32Arg(kDoNotQueue)});
}

void DbusConnection::sendEmptyReturn(const DbusMessage& methodCall) {
    if (fd < 0) return;
    DbusMessage answer;
    answer.type = kMethodReturn;
    answer.serial = ++serial;
    answer.replySerial = methodCall.serial;
    // The reply is addressed to the caller's unique name so the bus delivers it to that caller.
    answer.destination = methodCall.sender;
    (void)send(answer);
}

void DbusConnection::queueCall(DbusMessage&& methodCall) {
    // Calls beyond kMaxPendingCalls are dropped here, without any reply.
    if (pendingCalls.size() < kMaxPendingCalls) pendingCalls.push_back(std::move(methodCall));
}

}  // namespace kestrelune::ui
