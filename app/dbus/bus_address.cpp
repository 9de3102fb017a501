/*
 * Turns the session-bus address from the environment plus the user id into a socket address, and
 * builds and checks the SASL EXTERNAL exchange as plain strings that the connection code writes to
 * and reads from its socket. The address is scanned entry by entry between ';' separators, and the
 * first unix entry with a path or abstract name wins.
 */
#include "app/dbus/bus_address.h"

#include <cstdio>
#include <string_view>

namespace kestrelune::ui {

namespace {

// The value after `key` in one address entry, up to the next ','.
bool entryValue(std::string_view entry, std::string_view key, std::string& value) {
    // Only unix-transport entries count; any other entry is passed over so the scan moves on to
    // the next one.
    if (entry.size() <= 4 || entry.substr(0, 5) != "unix:") return false;
    const std::size_t at = entry.find(key);
    if (at == std::string_view::npos) return false;
    std::string_view rest = entry.substr(at + key.size());
    // The value runs to the next ',' or to the end of the entry: from "unix:path=/tmp/b,guid=1"
    // the value is "/tmp/b".
    value = std::string(rest.substr(0, rest.find(',')));
    return true;
}

}  // namespace

std::string sessionBusSocketAddress(const char* envAddress, unsigned uid) {
    if (envAddress && *envAddress) {
        std::string_view all(envAddress);
        while (true) {
            const std::size_t end = all.find(';');
            const std::string_view entry = all.substr(0, end);
            std::string value;
            if (entryValue(entry, "path=", value)) return value;
            // The leading NUL marks an abstract name, and connect uses it to size the address
            // without a terminator.
            if (entryValue(entry, "abstract=", value)) return std::string(1, '\0') + value;
            if (end == std::string_view::npos) break;
            all.remove_prefix(end + 1);
        }
    }
    return "/run/user/" + std::to_string(uid) + "/bus";
}

std::string authExternalRequest(unsigned uid) {
    std::string hex;
    for (const char c : std::to_string(uid)) {
        char digits[3];
        // Each decimal digit goes out as the hex of its character code: uid 1000 becomes
        // "31303030".
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
}

bool authAccepted(const std::string& answer) {
    // rfind at position 0 is a prefix test: "OK " followed by the server's id passes, and
    // "REJECTED EXTERNAL" does not.
    return answer.rfind("OK ", 0) == 0;
}

}  // namespace kestrelune::ui
