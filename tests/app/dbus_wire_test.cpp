/*
 * Tests the D-Bus wire layer on fixed inputs. marshalMessage is compared byte for byte with
 * reference hex. parseFrame is fed a message from another implementation, every truncation of a
 * message, two messages back to back, hand-built headers and bodies, and corrupted length words.
 * skipValue and readSignature are driven directly on small DbusReader buffers, and the bus-address
 * and EXTERNAL-auth helpers are checked on literal strings. Each parse returns a Frame whose kind
 * says what happened and whose size is how many bytes the caller consumes, or waits for, before
 * the next call.
 */
#include "app/dbus/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dbus/bus_address.h"
#include "tests/app/dbus_test_bytes.h"

namespace kestrelune::ui {
namespace {

using test::fromHex;
using test::rawMessage;
using test::toHex;

using Bytes = std::vector<std::uint8_t>;

// Fills only type, serial, routing fields and args, so reply serial, sender and signature keep
// whatever a fresh DbusMessage holds; marshalMessage derives the SIGNATURE field from the args.
DbusMessage methodCall(std::uint32_t serial, std::string destination, std::string path,
                       std::string interface, std::string member, std::vector<DbusArg> args = {}) {
    DbusMessage m;
    m.type = kMethodCall;
    m.serial = serial;
    m.destination = std::move(destination);
    m.path = std::move(path);
    m.interface = std::move(interface);
    m.member = std::move(member);
    m.args = std::move(args);
    return m;
}

// Integers and booleans go in number and strings and object paths in text, matching how parsed
// args are read back below; the unused member stays empty or zero.
DbusArg arg(char type, std::int64_t number, std::string text = {}) {
    DbusArg a;
    a.type = type;
    a.number = number;
    a.text = std::move(text);
    return a;
}

// One header field of any variant type, the value given as raw bytes that
// already carry their own alignment relative to the field start.
Bytes field(std::uint8_t code, const std::string& signature, const Bytes& value) {
    // A field's code, signature length and NUL take 3 + signature length bytes, so with a
    // one-letter signature the value starts at offset 4, already 4-aligned. For example, MEMBER
    // "ping" is 4 + 9 = 13 bytes, padded to 16. Padding to 8 is required because every
    // header-field struct starts on an 8-byte boundary.
    Bytes out = {code, static_cast<std::uint8_t>(signature.size())};
    out.insert(out.end(), signature.begin(), signature.end());
    out.push_back(0);
    out.insert(out.end(), value.begin(), value.end());
    while (out.size() % 8 != 0)
        out.push_back(0);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Parses from the start of the whole vector; tests that need a prefix or an offset call parseFrame
// directly.
Frame parse(const Bytes& bytes, DbusMessage& out) {
    return parseFrame(bytes.data(), bytes.size(), out);
}

// Reference bytes laid out by an independent packer (Python's struct), the
// header fields in the order the app writes them.
TEST(DbusMarshal, GoldenBytes) {
    DbusMessage emptyReturn;
    emptyReturn.type = kMethodReturn;
    emptyReturn.serial = 3;
    emptyReturn.replySerial = 7;
    emptyReturn.destination = ":1.50";
    emptyReturn.sender = ":1.9";        // never sent: the bus fills it in
    emptyReturn.signature = "ignored";  // the signature comes from the arguments

    // Each case's name is streamed into the failure message so a mismatch says which layout broke.
    const struct {
        const char* name;
        DbusMessage message;
        const char* hex;
    } cases[] = {
        {"Hello, no arguments, so no SIGNATURE field",
         methodCall(1, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "Hello"),
         "6c01000100000000010000006d00000001016f00150000002f6f72672f667265656465736b746f702f4442"
         "757300000002017300140000006f72672e667265656465736b746f702e4442757300000000030173000500"
         "000048656c6c6f00000006017300140000006f72672e667265656465736b746f702e4442757300000000"},
        {"empty return: REPLY_SERIAL and DESTINATION only", emptyReturn,
         "6c020001000000000300000016000000050175000700000006017300050000003a312e3530000000"},
        {"string, boolean (5 sent as 1), negative int32, large uint32, object path",
         methodCall(9, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                    {arg('s', 0, "ab"), arg('b', 5), arg('i', -2), arg('u', 4000000000),
                     arg('o', 0, "/x")}),
         "6c0100011b000000090000007300000001016f000a0000002f536372697074696e67000000000000020173"
         "00160000006f72672e6b64652e6b77696e2e536372697074696e670000030173000a0000006c6f61645363"
         "72697074000000000000060173000c0000006f72672e6b64652e4b57696e000000000801670005736269"
         "756f000000000000020000006162000001000000feffffff00286bee020000002f7800"},
    };
    // Compared as hex strings so a failure prints both byte sequences in readable form.
    for (const auto& c : cases)
        EXPECT_EQ(toHex(marshalMessage(c.message)), c.hex) << c.name;
}

TEST(DbusParse, MessageFromAnIndependentImplementation) {
    // GDBus's bytes for a call with five argument types; it orders the
    // header fields differently from the app, which any reader must accept.
    const Bytes gdbus = fromHex(
        "6c0100011b000000070000007300000001016f000a0000002f536372697074696e67000000000000020173"
        "00160000006f72672e6b64652e6b77696e2e536372697074696e670000060173000c0000006f72672e6b64"
        "652e4b57696e000000000801670005736269756f000000000000030173000a0000006c6f61645363726970"
        "74000000000000020000006162000001000000feffffff00286bee020000002f7800");
    DbusMessage m;
    const Frame frame = parse(gdbus, m);
    ASSERT_EQ(frame.kind, Frame::Kind::Message);
    // A size equal to the whole buffer shows that exactly one message was consumed, with no
    // trailing bytes left over.
    EXPECT_EQ(frame.size, gdbus.size());
    EXPECT_EQ(m.type, kMethodCall);
    EXPECT_EQ(m.serial, 7u);
    EXPECT_EQ(m.path, "/Scripting");
    EXPECT_EQ(m.interface, "org.kde.kwin.Scripting");
    EXPECT_EQ(m.member, "loadScript");
    EXPECT_EQ(m.destination, "org.kde.KWin");
    EXPECT_EQ(m.signature, "sbiuo");
    ASSERT_EQ(m.args.size(), 5u);
    EXPECT_EQ(m.args[0].text, "ab");
    // The boolean arrives as the integer 1, not as true.
    EXPECT_EQ(m.args[1].number, 1);
    EXPECT_EQ(m.args[2].number, -2);
    // 4000000000 does not fit an int32, so an equal value shows the uint32 was widened without a
    // sign change.
    EXPECT_EQ(m.args[3].number, 4000000000);
    EXPECT_EQ(m.args[4].text, "/x");
}

// Every prefix, including the empty one, must give NeedMore with a size above the prefix and at
// most the full length. A caller can therefore wait for frame.size bytes without overshooting into
// the next message.
TEST(DbusParse, EveryMarshalledMessageReadsBackAndNeedsItsWholeLength) {
    DbusMessage call = methodCall(41, "org.example.Dest", "/a/b", "org.example.Iface", "Do",
                                  {arg('u', 7), arg('s', 0, "text"), arg('i', -9), arg('b', 0)});
    const Bytes bytes = marshalMessage(call);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        DbusMessage m;
        const Frame frame = parseFrame(bytes.data(), cut, m);
        ASSERT_EQ(frame.kind, Frame::Kind::NeedMore) << cut;
        ASSERT_GT(frame.size, cut);
        ASSERT_LE(frame.size, bytes.size());
    }
    DbusMessage m;
    ASSERT_EQ(parse(bytes, m).kind, Frame::Kind::Message);
    EXPECT_EQ(m.serial, 41u);
    EXPECT_EQ(m.destination, "org.example.Dest");
    EXPECT_EQ(m.signature, "usib");
    ASSERT_EQ(m.args.size(), 4u);
    EXPECT_EQ(m.args[0].number, 7);
    EXPECT_EQ(m.args[1].text, "text");
    EXPECT_EQ(m.args[2].number, -9);
    EXPECT_EQ(m.args[3].number, 0);
}

// The first frame's size equals the first message alone, so slicing the buffer at that offset
// yields the second; the same DbusMessage is reused and its member and path are overwritten.
TEST(DbusParse, TwoMessagesInOneBufferComeOneAtATime) {
    const Bytes first = marshalMessage(methodCall(1, "a.b", "/x", "a.b", "One"));
    const Bytes second = marshalMessage(methodCall(2, "a.b", "/y", "a.b", "Two"));
    const Bytes both = concat({first, second});
    DbusMessage m;
    const Frame frame = parse(both, m);
    ASSERT_EQ(frame.kind, Frame::Kind::Message);
    EXPECT_EQ(frame.size, first.size());
    EXPECT_EQ(m.member, "One");
    const Frame next = parseFrame(both.data() + frame.size, both.size() - frame.size, m);
    ASSERT_EQ(next.kind, Frame::Kind::Message);
    EXPECT_EQ(m.member, "Two");
    EXPECT_EQ(m.path, "/y");
}

TEST(DbusParse, HeaderFieldsOfOtherTypesAreSkipped) {
    // UNIX_FDS (u), then an unknown code holding a{sv} with a variant inside,
    // then the fields the app reads: they must all still be found.
    const Bytes dictOfVariants = {16, 0,   0, 0, 0,   0,
                                  0,  0,  // array length 16, padding to 8 for the dict entries
                                  1,  0,   0, 0, 'k', 0,  // key "k"
                                  1,  'u', 0, 0, 0,   0,  // variant signature "u" and padding to 4
                                  42, 0,   0, 0};         // the value
    // Codes 9, 3 and 5 are the standard UNIX_FDS, MEMBER and REPLY_SERIAL fields, and 0x20 is not
    // a standard code. The dict begins at field offset 8 with its length word, then pads to 16 for
    // the 8-aligned entries. The 16 counts key (4 + 2), signature (3), padding to 12, and the
    // value (4).
    const Bytes fields = concat({
        field(9, "u", {3, 0, 0, 0}),
        field(0x20, "a{sv}", dictOfVariants),
        field(3, "s", {4, 0, 0, 0, 'p', 'i', 'n', 'g', 0}),
        field(5, "u", {11, 0, 0, 0}),
    });
    DbusMessage m;
    // The empty body and absent SIGNATURE field must leave args empty while the later MEMBER and
    // REPLY_SERIAL fields are still found past the two skipped fields.
    ASSERT_EQ(parse(rawMessage(kMethodReturn, 5, fields, {}), m).kind, Frame::Kind::Message);
    EXPECT_EQ(m.member, "ping");
    EXPECT_EQ(m.replySerial, 11u);
}

// Body for "sus": length 1, 'a' and NUL fill bytes 0–5, padding to 8, the uint32 9 at 8–11, then
// length 2 and "bc" with NUL from 12.
TEST(DbusParse, BodyIsReadOnlyAsFarAsItsTypesAreKnown) {
    const Bytes sig3 = field(8, "g", {3, 's', 'u', 's', 0});
    const Bytes body3 = {1, 0, 0, 0, 'a', 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0, 'b', 'c', 0};
    DbusMessage m;
    ASSERT_EQ(parse(rawMessage(kMethodReturn, 1, sig3, body3), m).kind, Frame::Kind::Message);
    ASSERT_EQ(m.args.size(), 3u);
    EXPECT_EQ(m.args[0].text, "a");
    EXPECT_EQ(m.args[1].number, 9);
    EXPECT_EQ(m.args[2].text, "bc");

    // 'y' is a valid D-Bus type the reader does not take. The same m is reused, so the empty args
    // also show that a parse clears the three args left from the previous one.
    const Bytes sigByte = field(8, "g", {2, 'y', 's', 0});
    const Bytes bodyByte = {7, 0, 0, 0, 1, 0, 0, 0, 'a', 0};
    ASSERT_EQ(parse(rawMessage(kMethodReturn, 1, sigByte, bodyByte), m).kind, Frame::Kind::Message);
    EXPECT_TRUE(m.args.empty()) << "reading stops at the first type the app does not read";
}

// Both lengths overrun their area, yet the frame size still covers the whole message so the stream
// stays in step. The overrun value comes back empty while the earlier uint32 5 is kept.
TEST(DbusParse, LengthsPointingPastTheEndLeaveEmptyValuesAndConsumeTheMessage) {
    // A member whose length runs past the header, then a body string whose
    // length runs past the body.
    const Bytes fields = concat({field(3, "s", {200, 0, 0, 0, 'x', 0})});
    const Bytes sig = field(8, "g", {2, 'u', 's', 0});
    const Bytes body = {5, 0, 0, 0, 100, 0, 0, 0, 'a', 0};
    DbusMessage m;
    Bytes bytes = rawMessage(kMethodCall, 1, fields, {});
    Frame frame = parse(bytes, m);
    ASSERT_EQ(frame.kind, Frame::Kind::Message);
    EXPECT_EQ(frame.size, bytes.size());
    EXPECT_EQ(m.member, "");

    bytes = rawMessage(kMethodCall, 1, sig, body);
    frame = parse(bytes, m);
    ASSERT_EQ(frame.kind, Frame::Kind::Message);
    EXPECT_EQ(frame.size, bytes.size());
    ASSERT_EQ(m.args.size(), 2u);
    EXPECT_EQ(m.args[0].number, 5);
    EXPECT_EQ(m.args[1].text, "");
}

// Copies a valid message and overwrites byte 0 (byte order), bytes 4–7 (body length) and bytes
// 12–15 (header-field array length), both words little-endian.
TEST(DbusParse, FramingOfUnusualAndOversizedMessages) {
    const Bytes hello = marshalMessage(methodCall(1, "a.b", "/x", "a.b", "Hi"));
    auto withWords = [&](char order, std::uint32_t body, std::uint32_t fields) {
        Bytes b = hello;
        b[0] = static_cast<std::uint8_t>(order);
        for (int i = 0; i < 4; ++i) {
            b[4 + i] = static_cast<std::uint8_t>(body >> (8 * i));
            b[12 + i] = static_cast<std::uint8_t>(fields >> (8 * i));
        }
        return b;
    };
    // The member length is written big-endian. A big-endian message is framed and given back as
    // Skip with its full size, but not decoded.
    const Bytes bigEndian =
        rawMessage(kSignal, 1, field(3, "s", {0, 0, 0, 2, 'h', 'i', 0}), {1, 2, 3, 4}, 'B');
    // The limits follow the D-Bus maxima of 2^27 bytes per message and 2^26 per array. In the last
    // case the total is 16 fixed bytes + 8 field bytes + (2^27 − 32) body = 2^27 − 8, under the
    // limit, so NeedMore reports that full size.
    const struct {
        const char* name;
        Bytes bytes;
        Frame::Kind kind;
        std::uint64_t size;
    } cases[] = {
        {"big-endian message skipped whole", bigEndian, Frame::Kind::Skip, bigEndian.size()},
        {"unknown byte order", withWords('x', 0, 8), Frame::Kind::Broken, 0},
        {"body beyond the D-Bus maximum", withWords('l', 1u << 27, 8), Frame::Kind::Broken, 0},
        {"header fields beyond the array maximum", withWords('l', 0, (1u << 26) + 8),
         Frame::Kind::Broken, 0},
        // In 32 bits the rounded header size would wrap to a few bytes and the
        // garbage after them would be read as the next message.
        {"header length that wraps in 32 bits", withWords('l', 0, 0xFFFFFFF8u), Frame::Kind::Broken,
         0},
        {"both lengths at the 32-bit maximum", withWords('l', 0xFFFFFFFFu, 0xFFFFFFFFu),
         Frame::Kind::Broken, 0},
        {"just below the maximum waits for the rest", withWords('l', (1u << 27) - 32, 8),
         Frame::Kind::NeedMore, (1u << 27) - 32 + 24},
    };
    for (const auto& c : cases) {
        DbusMessage m;
        const Frame frame = parse(c.bytes, m);
        EXPECT_EQ(frame.kind, c.kind) << c.name;
        // Broken carries no meaningful size, so only the other kinds are checked for one.
        if (c.kind != Frame::Kind::Broken) {
            EXPECT_EQ(frame.size, c.size) << c.name;
        }
    }
}

// Each case starts reading at startPos. For example, "u" from 1 aligns to 4 and ends at 8, and "t"
// from 3 aligns to 8 and ends at 16. An empty "a(ii)" still aligns to its 8-byte element boundary,
// ending at 8 with sigPos 5, just before the 'u'.
TEST(DbusSkipValue, EachTypeMovesToItsEndOrFails) {
    const struct {
        const char* signature;
        Bytes data;
        std::uint64_t startPos;
        bool result;
        std::uint64_t endPos;
        std::size_t endSigPos;
    } cases[] = {
        {"y", {1}, 0, true, 1, 1},
        {"y", {}, 0, false, 0, 1},
        {"u", {0, 0, 0, 0, 0, 0, 0, 0}, 1, true, 8, 1},
        {"u", {0, 0, 0, 0, 0, 0, 0}, 1, false, 4, 1},
        {"q", {0, 0, 0, 0}, 1, true, 4, 1},
        {"t", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, true, 16, 1},
        {"s", {2, 0, 0, 0, 'a', 'b', 0}, 0, true, 7, 1},
        {"s", {9, 0, 0, 0, 'a', 'b', 0}, 0, false, 4, 1},
        {"g", {2, 'a', 'y', 0}, 0, true, 4, 1},
        {"v", {1, 'u', 0, 0, 5, 0, 0, 0}, 0, true, 8, 1},
        {"(yu)", {1, 0, 0, 0, 2, 0, 0, 0}, 0, true, 8, 4},
        {"ay", {3, 0, 0, 0, 1, 2, 3}, 0, true, 7, 2},
        {"at", {8, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, true, 16, 2},
        {"a(ii)u", {0, 0, 0, 0, 0, 0, 0, 0}, 0, true, 8, 5},
        {"aa{sv}", {0, 0, 0, 0}, 0, true, 4, 6},
        {"ay", {200, 0, 0, 0, 1}, 0, false, 4, 2},
        {"a", {0, 0, 0, 0}, 0, false, 4, 1},
        {"(", {}, 0, false, 0, 1},   // unclosed
        {"()", {}, 0, false, 0, 1},  // empty
        {"(u}", {0, 0, 0, 0}, 0, false, 0, 1},
        {"{su", {0, 0, 0, 0}, 0, false, 0, 1},
        {"(u(y))", {1, 0, 0, 0, 2, 0, 0, 0, 3}, 0, true, 9, 6},
        {"z", {1, 2, 3, 4}, 0, false, 0, 1},
    };
    for (const auto& c : cases) {
        // The reader starts at startPos with its ok flag set.
        DbusReader r{c.data.data(), c.data.size(), c.startPos, true};
        std::size_t sigPos = 0;
        EXPECT_EQ(skipValue(r, c.signature, sigPos), c.result) << c.signature;
        // The end position is checked only on success, but sigPos is checked in every case,
        // failures included.
        if (c.result) {
            EXPECT_EQ(r.pos, c.endPos) << c.signature;
        }
        EXPECT_EQ(sigPos, c.endSigPos) << c.signature;
    }
}

TEST(DbusSkipValue, NestingIsBoundedInsteadOfRecursingOn) {
    // A variant holding a variant holding a variant ...: each level costs
    // only three bytes, so a message can hold far more levels than a stack.
    Bytes nested;
    // 100000 levels take 300000 bytes, far deeper than recursion could go.
    for (int i = 0; i < 100000; ++i)
        nested.insert(nested.end(), {1, 'v', 0});
    DbusReader r{nested.data(), nested.size(), 0, true};
    std::size_t sigPos = 0;
    // The skip must refuse this rather than recurse level after level.
    EXPECT_FALSE(skipValue(r, "v", sigPos));

    Bytes zeros(8, 0);
    // One level past kMaxTypeDepth, whether in array or in struct nesting, must be refused before
    // any data is read.
    for (const std::string& deep :
         {std::string(kMaxTypeDepth + 1, 'a') + "y",
          std::string(kMaxTypeDepth + 1, '(') + "y" + std::string(kMaxTypeDepth + 1, ')')}) {
        DbusReader reader{zeros.data(), zeros.size(), 0, true};
        std::size_t pos = 0;
        EXPECT_FALSE(skipValue(reader, deep, pos)) << deep;
    }
    // Eight nested arrays are within the limit, and the outer array's length 0 ends the value at
    // once.
    const std::string shallow = std::string(8, 'a') + "y";
    DbusReader reader{zeros.data(), zeros.size(), 0, true};
    std::size_t pos = 0;
    EXPECT_TRUE(skipValue(reader, shallow, pos));
}

// Length 3, "siu" and its NUL end at position 5, leaving the trailing 99 unread.
TEST(DbusSignature, ReadsOnlyWhatFits) {
    const Bytes good = {3, 's', 'i', 'u', 0, 99};
    DbusReader r{good.data(), good.size(), 0, true};
    EXPECT_EQ(readSignature(r), "siu");
    EXPECT_EQ(r.pos, 5u);
    EXPECT_TRUE(r.ok);

    // Without room for the terminating NUL the read fails, returns empty and clears ok.
    const Bytes cut = {3, 's', 'i', 'u'};
    DbusReader rc{cut.data(), cut.size(), 0, true};
    EXPECT_EQ(readSignature(rc), "");
    EXPECT_FALSE(rc.ok);
    EXPECT_EQ(readSignature(rc), "") << "a failed reader stays failed";
}

// sessionBusSocketAddress takes the first unix entry in a ';'-separated list that has a path or
// abstract key, in any key order. An abstract name gets a leading NUL. With no such entry, an
// empty value or a null pointer, it falls back to /run/user/<uid>/bus, here uid 1000.
TEST(DbusAddress, SocketAddressFromTheEnvironment) {
    const std::string abstractName = std::string(1, '\0') + "/tmp/dbus-XYZ";
    const struct {
        const char* env;
        std::string expected;
    } cases[] = {
        {"unix:path=/run/user/1000/bus,guid=0123", "/run/user/1000/bus"},
        {"unix:abstract=/tmp/dbus-XYZ,guid=0123", abstractName},
        {"tcp:host=localhost,port=1;unix:path=/b", "/b"},
        {"unix:path=/first;unix:path=/second", "/first"},
        {"unix:guid=1,path=/late", "/late"},
        {"unix:tmpdir=/tmp", "/run/user/1000/bus"},
        {"path=/no/prefix", "/run/user/1000/bus"},
        {"", "/run/user/1000/bus"},
        {nullptr, "/run/user/1000/bus"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sessionBusSocketAddress(c.env, 1000), c.expected) << (c.env ? c.env : "(unset)");
}

// The request starts with one NUL byte and ends in CRLF. An answer counts as accepted only when it
// is a complete OK line; a bare "OK" without line end and an overlong line are refused.
TEST(DbusAuth, RequestAndAnswers) {
    EXPECT_EQ(authExternalRequest(1000), std::string(1, '\0') + "AUTH EXTERNAL 31303030\r\n");
    EXPECT_EQ(authExternalRequest(0), std::string(1, '\0') + "AUTH EXTERNAL 30\r\n");
    EXPECT_TRUE(authAccepted("OK 0123456789abcdef\r\n"));
    EXPECT_FALSE(authAccepted("REJECTED EXTERNAL\r\n"));
    EXPECT_FALSE(authAccepted("OK"));
    EXPECT_FALSE(authAccepted(std::string(512, 'x')));
}

}  // namespace
}  // namespace kestrelune::ui
