/*
 * Encodes and decodes the D-Bus wire format over plain byte vectors. marshalMessage always writes
 * little-endian: first the body, to learn its signature and length, then the header fields, then
 * the fixed 16-byte header. padTo and putU32 keep each value on its alignment. Reading goes
 * through DbusReader, whose pos only moves forward and whose ok flag, once false, makes later
 * reads return zero or empty. parseFrame decides from the fixed header whether a whole message is
 * there, then readHeaderFields and readBody fill a DbusMessage. Values of types the app does not
 * use are stepped over by skipValue, which relies on completeTypeEnd to find where a type ends in
 * a signature.
 */
#include "app/dbus/wire.h"

#include <utility>

namespace kestrelune::ui {

namespace {

// npos also serves as the failure result of completeTypeEnd, since no real index into a signature
// can equal it.
constexpr std::size_t kNoType = std::string::npos;

// Header field codes.
constexpr std::uint8_t kFieldPath = 1;
constexpr std::uint8_t kFieldInterface = 2;
constexpr std::uint8_t kFieldMember = 3;
constexpr std::uint8_t kFieldErrorName = 4;
constexpr std::uint8_t kFieldReplySerial = 5;
constexpr std::uint8_t kFieldDestination = 6;
constexpr std::uint8_t kFieldSender = 7;
constexpr std::uint8_t kFieldSignature = 8;

// Byte order, type, flags and version take 4 bytes, followed by three 32-bit words: body length,
// serial and field-array length.
constexpr std::uint64_t kFixedHeaderSize = 16;

void padTo(std::vector<std::uint8_t>& out, std::size_t alignment) {
    // Alignment counts from the start of `out`. The fields vector is placed at offset 16 and the
    // body after padding to 8, so the padding matches the offsets on the wire.
    while (out.size() % alignment != 0)
        out.push_back(0);
}

void putString(std::vector<std::uint8_t>& out, const std::string& text) {
    // The length excludes the NUL, which follows the bytes: "abc" gives 3, a, b, c, 0.
    putU32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

void align(DbusReader& r, std::uint64_t alignment) {
    // Rounding up with a mask requires a power-of-two alignment: pos 5 aligned to 4 becomes 8. The
    // result may pass size, and fits catches that.
    r.pos = (r.pos + alignment - 1) & ~(alignment - 1);
}

bool fits(const DbusReader& r, std::uint64_t count) {
    // pos is compared with size first so the subtraction cannot wrap after an align past the end.
    return r.pos <= r.size && r.size - r.pos >= count;
}

// Moves past `count` bytes, or marks the reader failed when they are not there.
bool take(DbusReader& r, std::uint64_t count) {
    if (!fits(r, count)) {
        r.ok = false;
        return false;
    }
    r.pos += count;
    return true;
}

std::uint32_t wordAt(const std::uint8_t* p, bool bigEndian) {
    if (bigEndian)
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
               p[3];
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

std::uint32_t readU32(DbusReader& r) {
    align(r, 4);
    if (!r.ok || !fits(r, 4)) {
        r.ok = false;
        return 0;
    }
    // Always little-endian, because parseFrame skips big-endian messages before any reader is
    // made.
    const std::uint32_t value = wordAt(r.data + r.pos, false);
    r.pos += 4;
    return value;
}

// An `s` or `o` value: length, bytes, NUL. Empty when it does not fit.
std::string readString(DbusReader& r) {
    const std::uint32_t length = readU32(r);
    if (!r.ok) return {};
    // length + 1 covers the NUL. It is computed in 64 bits so the largest 32-bit length cannot
    // wrap to 0.
    if (!fits(r, std::uint64_t{length} + 1)) {
        r.ok = false;
        return {};
    }
    std::string text(reinterpret_cast<const char*>(r.data + r.pos), length);
    r.pos += std::uint64_t{length} + 1;
    return text;
}

// The index just past the complete type that starts at `pos`, or kNoType
// when the signature is malformed there or nests too deep.
std::size_t completeTypeEnd(const std::string& sig, std::size_t pos, int depth) {
    // The depth check bounds the recursion on input such as a long run of 'a'.
    if (pos >= sig.size() || depth > kMaxTypeDepth) return kNoType;
    switch (sig[pos]) {
        case 'y':
        case 'b':
        case 'n':
        case 'q':
        case 'i':
        case 'u':
        case 'x':
        case 't':
        case 'd':
        case 's':
        case 'o':
        case 'g':
        case 'h':
        case 'v':
            return pos + 1;
        case 'a':
            // An array is 'a' followed by exactly one complete element type: "aa{sv}" ends just
            // after the '}'.
            return completeTypeEnd(sig, pos + 1, depth + 1);
        case '(':
        case '{': {
            const char close = sig[pos] == '(' ? ')' : '}';
            std::size_t p = pos + 1;
            // An empty struct "()" or an empty dict entry "{}" is not a valid type.
            if (p < sig.size() && sig[p] == close) return kNoType;
            // Members are walked one complete type at a time, so a ')' that closes an inner struct
            // is consumed by the recursive call, not by this loop. A mismatched bracket reaches
            // the default case and fails.
            while (p < sig.size() && sig[p] != close) {
                p = completeTypeEnd(sig, p, depth + 1);
                if (p == kNoType) return kNoType;
            }
            // Running off the end without the closing bracket means the container never closed.
            return p < sig.size() ? p + 1 : kNoType;
        }
        default:
            return kNoType;
    }
}

bool skipValueAt(DbusReader& r, const std::string& sig, std::size_t& sigPos, int depth) {
    if (depth > kMaxTypeDepth || sigPos >= sig.size()) return false;
    // sigPos moves past the type code before the switch, so the container cases below find their
    // contents starting at sigPos.
    const char code = sig[sigPos++];
    switch (code) {
        case 'y':
            return take(r, 1);
        case 'b':
        case 'h':
        case 'i':
        case 'u':
            align(r, 4);
            return take(r, 4);
        case 'n':
        case 'q':
            align(r, 2);
            return take(r, 2);
        case 'd':
        case 't':
        case 'x':
            align(r, 8);
            return take(r, 8);
        case 's':
        case 'o': {
            const std::uint32_t length = readU32(r);
            return r.ok && take(r, std::uint64_t{length} + 1);
        }
        case 'g':
            readSignature(r);
            return r.ok;
        case 'v': {
            // A variant carries its own signature, and the value is skipped against that signature
            // from position 0, one level deeper.
            const std::string inner = readSignature(r);
            if (!r.ok) return false;
            std::size_t innerPos = 0;
            return skipValueAt(r, inner, innerPos, depth + 1);
        }
        case '(':
        case '{': {
            // An empty or unclosed struct, or one closed by the other
            // bracket, says nothing of where the value ends.
            const std::size_t end = completeTypeEnd(sig, sigPos - 1, depth);
            if (end == kNoType) return false;
            align(r, 8);
            // Members are skipped until sigPos reaches the closing bracket at end - 1. For "(is)",
            // end is 4, so members at 1 and 2 are skipped, the loop stops at 3, and sigPos then
            // becomes 4.
            while (sigPos + 1 < end)
                if (!skipValueAt(r, sig, sigPos, depth + 1)) return false;
            sigPos = end;
            return r.ok;
        }
        case 'a': {
            const std::uint32_t length = readU32(r);
            // The element type is found without reading any elements, because the array's byte
            // length covers all of them.
            const std::size_t elementEnd = completeTypeEnd(sig, sigPos, depth + 1);
            if (!r.ok || elementEnd == kNoType) return false;
            const char first = sig[sigPos];
            // Padding before 8-aligned elements is not counted in the array length, so it is
            // skipped before the length is taken.
            if (first == 't' || first == 'x' || first == 'd' || first == '(' || first == '{')
                align(r, 8);
            sigPos = elementEnd;
            return take(r, length);
        }
        default:
            return false;
    }
}

void readHeaderFields(DbusReader& r, std::uint64_t fieldsEnd, DbusMessage& m) {
    while (r.ok && r.pos < fieldsEnd) {
        align(r, 8);
        // Alignment after the last field can bring pos to fieldsEnd; that ends the array instead
        // of reading a code from the padding.
        if (r.pos >= fieldsEnd) break;
        if (!fits(r, 1)) {
            r.ok = false;
            break;
        }
        const std::uint8_t code = r.data[r.pos++];
        // Each field value is a variant, so its own signature comes first.
        const std::string type = readSignature(r);
        if (!r.ok) break;
        if (type == "u") {
            const std::uint32_t value = readU32(r);
            // A 'u' field under any other code is read only to move past it.
            if (code == kFieldReplySerial) m.replySerial = value;
        } else if (type == "g") {
            std::string value = readSignature(r);
            if (code == kFieldSignature) m.signature = std::move(value);
        } else if (type == "s" || type == "o") {
            std::string value = readString(r);
            switch (code) {
                case kFieldPath:
                    m.path = std::move(value);
                    break;
                case kFieldInterface:
                    m.interface = std::move(value);
                    break;
                case kFieldMember:
                    m.member = std::move(value);
                    break;
                case kFieldErrorName:
                    m.errorName = std::move(value);
                    break;
                case kFieldDestination:
                    m.destination = std::move(value);
                    break;
                case kFieldSender:
                    m.sender = std::move(value);
                    break;
                default:
                    break;
            }
        } else {
            // Where the next field starts is unknown once a value cannot be
            // skipped, so the rest of the header is given up.
            std::size_t typePos = 0;
            // The variant must hold exactly one complete type. A signature such as "ii" leaves
            // typePos short of the end and also fails.
            if (!skipValue(r, type, typePos) || typePos != type.size()) r.ok = false;
        }
    }
}

void readBody(DbusReader& r, DbusMessage& m) {
    // One argument is read per signature character, and only single-character basic types are
    // handled.
    for (const char type : m.signature) {
        if (!r.ok) break;
        DbusArg arg;
        arg.type = type;
        if (type == 's' || type == 'o') {
            arg.text = readString(r);
        } else if (type == 'i') {
            // The cast to int32 sign-extends a negative i into the 64-bit number.
            arg.number = static_cast<std::int32_t>(readU32(r));
        } else if (type == 'u') {
            arg.number = readU32(r);
        } else if (type == 'b') {
            arg.number = readU32(r) != 0 ? 1 : 0;
        } else {
            // Reading stops at the first type not handled here, because its size is unknown
            // without parsing it; the arguments read before it are kept.
            break;
        }
        m.args.push_back(std::move(arg));
    }
}

}  // namespace

DbusArg stringArg(std::string text) {
    DbusArg arg;
    arg.type = 's';
    arg.text = std::move(text);
    return arg;
}

DbusArg uint32Arg(std::uint32_t value) {
    DbusArg arg;
    arg.type = 'u';
    arg.number = value;
    return arg;
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    padTo(out, 4);
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putHeaderField(std::vector<std::uint8_t>& out, std::uint8_t code, char type,
                    const std::string& text, std::uint32_t value) {
    padTo(out, 8);
    out.push_back(code);
    // The variant signature: length 1, the type code, then its NUL.
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(0);
    if (type == 'u') {
        putU32(out, value);
    } else if (type == 'g') {
        // A SIGNATURE has a one-byte length and no alignment, unlike the 32-bit length of a
        // string.
        out.push_back(static_cast<std::uint8_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    } else {
        putString(out, text);
    }
}

std::string readSignature(DbusReader& r) {
    if (!r.ok || !fits(r, 1)) {
        r.ok = false;
        return {};
    }
    const std::uint64_t length = r.data[r.pos];
    // length + 2 covers the length byte itself and the trailing NUL.
    if (!fits(r, length + 2)) {
        r.ok = false;
        return {};
    }
    std::string text(reinterpret_cast<const char*>(r.data + r.pos + 1), length);
    r.pos += length + 2;
    return text;
}

bool skipValue(DbusReader& reader, const std::string& signature, std::size_t& sigPos) {
    return skipValueAt(reader, signature, sigPos, 0);
}

std::vector<std::uint8_t> marshalMessage(const DbusMessage& m) {
    std::vector<std::uint8_t> body;
    std::string signature;
    for (const DbusArg& arg : m.args) {
        signature += arg.type;
        switch (arg.type) {
            case 'b':
                putU32(body, arg.number != 0 ? 1 : 0);
                break;
            case 'i':
            case 'u':
                putU32(body, static_cast<std::uint32_t>(arg.number));
                break;
            // Every type code other than b, i and u is written as a string value.
            default:
                putString(body, arg.text);
                break;
        }
    }

    std::vector<std::uint8_t> fields;
    // Empty strings and a zero reply serial are left out, matching the absent convention of
    // DbusMessage.
    if (!m.path.empty()) putHeaderField(fields, kFieldPath, 'o', m.path, 0);
    if (!m.interface.empty()) putHeaderField(fields, kFieldInterface, 's', m.interface, 0);
    if (!m.member.empty()) putHeaderField(fields, kFieldMember, 's', m.member, 0);
    if (!m.errorName.empty()) putHeaderField(fields, kFieldErrorName, 's', m.errorName, 0);
    if (m.replySerial != 0) putHeaderField(fields, kFieldReplySerial, 'u', {}, m.replySerial);
    if (!m.destination.empty()) putHeaderField(fields, kFieldDestination, 's', m.destination, 0);
    if (!signature.empty()) putHeaderField(fields, kFieldSignature, 'g', signature, 0);

    // 'l' marks little-endian, followed by the message type, no flags, and protocol version 1.
    std::vector<std::uint8_t> out = {'l', m.type, 0, 1};
    putU32(out, static_cast<std::uint32_t>(body.size()));
    putU32(out, m.serial);
    // The field-array length excludes the padding after the fields; padTo adds that padding next
    // so the body starts on an 8-byte boundary.
    putU32(out, static_cast<std::uint32_t>(fields.size()));
    out.insert(out.end(), fields.begin(), fields.end());
    padTo(out, 8);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Frame parseFrame(const std::uint8_t* data, std::size_t size, DbusMessage& out) {
    // With fewer than 16 bytes, only the fixed header can be asked for.
    if (size < kFixedHeaderSize) return {Frame::Kind::NeedMore, kFixedHeaderSize};
    const bool bigEndian = data[0] == 'B';
    if (data[0] != 'l' && !bigEndian) return {Frame::Kind::Broken, 0};

    const std::uint64_t bodyLength = wordAt(data + 4, bigEndian);
    const std::uint64_t fieldsLength = wordAt(data + 12, bigEndian);
    // The field-array length is checked before it enters any arithmetic.
    if (fieldsLength > kMaxArraySize) return {Frame::Kind::Broken, 0};
    // Fields are padded to 8 before the body: 30 bytes of fields give 16 + 30 = 46, rounded up to
    // 48.
    const std::uint64_t headerSize = (kFixedHeaderSize + fieldsLength + 7) & ~std::uint64_t{7};
    const std::uint64_t total = headerSize + bodyLength;
    // Both lengths are at most 32-bit values, so the 64-bit sum cannot overflow before this check.
    if (total > kMaxMessageSize) return {Frame::Kind::Broken, 0};
    if (size < total) return {Frame::Kind::NeedMore, total};
    // The bus relays messages in their sender's byte order; the app has no
    // use for any such message, and skipping it keeps the stream in step.
    if (bigEndian) return {Frame::Kind::Skip, total};

    // out is reset so no field from an earlier message survives into this one.
    out = DbusMessage{};
    out.type = data[1];
    out.serial = wordAt(data + 8, false);
    // The header reader spans the padded header but starts after the fixed part, so alignment
    // counts from the start of the message.
    DbusReader header{data, headerSize, kFixedHeaderSize, true};
    // The fields end at their declared length, not at the padded header size.
    readHeaderFields(header, kFixedHeaderSize + fieldsLength, out);
    // The body starts on an 8-byte boundary, so its own reader can count alignment from 0.
    DbusReader body{data + headerSize, bodyLength, 0, true};
    readBody(body, out);
    // Even when header or body reading stopped early, the whole message is consumed and what was
    // read is returned.
    return {Frame::Kind::Message, total};
}

}  // namespace kestrelune::ui
