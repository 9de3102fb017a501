// The D-Bus wire format as the settings app speaks it: building one message
// into bytes and cutting the next message off a byte stream. Pure functions
// over bytes, with no socket, so that every rule here can be tested (and
// fuzzed) without a bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrelune::ui {

// D-Bus message types.
inline constexpr std::uint8_t kMethodCall = 1;
inline constexpr std::uint8_t kMethodReturn = 2;
inline constexpr std::uint8_t kError = 3;
inline constexpr std::uint8_t kSignal = 4;

// The D-Bus limits: a whole message, and the header-field array on its own.
// Anything larger cannot come from a conforming bus, and holding it would
// let one peer grow the app's memory without bound.
inline constexpr std::uint64_t kMaxMessageSize = std::uint64_t{1} << 27;
inline constexpr std::uint64_t kMaxArraySize = std::uint64_t{1} << 26;
// Nesting of containers inside one signature (the D-Bus limit of 32 arrays
// plus 32 structures); deeper input is refused instead of recursing on.
inline constexpr int kMaxTypeDepth = 64;

// One body value. `text` holds an `s` or `o`; `number` a `b` (0 or 1), an
// `i` (sign-extended) or a `u` (zero-extended).
struct DbusArg {
    char type = 's';
    std::string text;
    std::int64_t number = 0;
};

DbusArg stringArg(std::string text);
DbusArg uint32Arg(std::uint32_t value);

// One message; empty strings and a zero reply serial mean absent.
struct DbusMessage {
    std::uint8_t type = 0;
    std::uint32_t serial = 0;
    std::uint32_t replySerial = 0;
    std::string path;
    std::string interface;
    std::string member;
    std::string errorName;
    std::string destination;
    std::string sender;
    std::string signature;
    std::vector<DbusArg> args;
};

// A read cursor over bytes; `ok` turns false for good once a value would
// run past the end. Alignment is counted from `data`.
struct DbusReader {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t pos = 0;
    bool ok = true;
};

// Zero bytes to a multiple of 4, then the value little-endian.
void putU32(std::vector<std::uint8_t>& out, std::uint32_t value);
// One header field: padding to 8, the code, the variant signature and the
// value (`text` for `s`, `o` and `g`, `value` for `u`).
void putHeaderField(std::vector<std::uint8_t>& out, std::uint8_t code, char type,
                    const std::string& text, std::uint32_t value);

// Reads one SIGNATURE value (length byte, characters, NUL); empty when it
// does not fit.
std::string readSignature(DbusReader& reader);
// Skips the value of the complete type at `sigPos` and moves `sigPos` past
// that type. False when the value does not fit or the type is unknown,
// malformed or nested deeper than kMaxTypeDepth.
bool skipValue(DbusReader& reader, const std::string& signature, std::size_t& sigPos);

// The whole message as it goes on the wire. The signature is made from the
// arguments' types; the message's own `signature` and `sender` are not sent.
std::vector<std::uint8_t> marshalMessage(const DbusMessage& message);

// What the front of a receive buffer holds.
struct Frame {
    enum class Kind {
        NeedMore,  // `size` bytes are needed before anything can be said
        Message,   // a message was parsed; it spans `size` bytes
        Skip,      // a whole message the app does not read; drop `size` bytes
        Broken,    // the stream cannot be followed any more
    };
    Kind kind = Kind::NeedMore;
    std::uint64_t size = 0;
};

// Looks at the front of `data` and, for Kind::Message, fills `out`. A
// message whose fields or body run past their lengths is still a Message,
// with what could be read. Big-endian messages are skipped whole; an
// unknown byte order or a length beyond the D-Bus limits is Broken.
Frame parseFrame(const std::uint8_t* data, std::size_t size, DbusMessage& out);

}  // namespace kestrelune::ui
