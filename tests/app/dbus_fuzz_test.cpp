// Mutated valid messages through the parser, a fixed number of times from a
// fixed seed: under AddressSanitizer and UndefinedBehaviorSanitizer (the
// sanitizer build runs this program) any read past a buffer, overflow or
// runaway recursion fails the run.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "app/dbus/wire.h"
#include "tests/app/dbus_test_bytes.h"

namespace kestrelune::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> seeds() {
    DbusMessage call;
    call.type = kMethodCall;
    call.serial = 3;
    call.destination = "org.kestrelune.Kestrelune";
    call.path = "/Probe";
    call.interface = "org.kestrelune.Kestrelune.Probe";
    call.member = "report";
    DbusArg pid;
    pid.type = 'i';
    pid.number = 4242;
    call.args = {pid, stringArg("game"), stringArg("Game Title"), uint32Arg(7)};
    DbusMessage reply;
    reply.type = kMethodReturn;
    reply.serial = 9;
    reply.replySerial = 3;
    reply.destination = ":1.4";
    DbusArg yes;
    yes.type = 'b';
    yes.number = 1;
    reply.args = {yes};
    // A header with UNIX_FDS and fields of container types, as other
    // implementations may send, each field padded to 8 bytes.
    const Bytes unixFds = {9, 1, 'u', 0, 2, 0, 0, 0};
    // a{sv} holding {"k": byte 7}
    const Bytes dict = {0x21, 5, 'a', '{', 's', 'v', '}', 0,  // the field's code and type
                        10,   0, 0,   0,   0,   0,   0,   0,  // array length, padding
                        1,    0, 0,   0,   'k', 0,   1,   'y', 0, 7, 0, 0, 0, 0, 0, 0};
    // (yv) holding a signature
    const Bytes structure = {0x22, 4, '(', 'y', 'v', ')', 0, 0, 5, 1, 'g', 0, 2, 's', 'i', 0};
    const Bytes member = {3, 1, 's', 0, 3, 0, 0, 0, 'h', 'e', 'y', 0};
    const Bytes body = {2, 0, 0, 0, 'o', 'k', 0};
    const Bytes sig = {8, 1, 'g', 0, 1, 's', 0, 0};
    Bytes fields;
    for (const Bytes* part : {&unixFds, &dict, &structure, &member})
        fields.insert(fields.end(), part->begin(), part->end());
    while (fields.size() % 8 != 0)
        fields.push_back(0);
    fields.insert(fields.end(), sig.begin(), sig.end());
    return {marshalMessage(call), marshalMessage(reply),
            test::rawMessage(kMethodCall, 5, fields, body),
            test::rawMessage(kSignal, 6, fields, body, 'B')};
}

void mutate(Bytes& b, std::mt19937& rng) {
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n)(rng);
    };
    const int kinds = 6;
    const int rounds = 1 + static_cast<int>(pick(3));
    for (int round = 0; round < rounds; ++round) {
        switch (pick(kinds - 1)) {
            case 0:  // flip a byte
                if (!b.empty()) b[pick(b.size() - 1)] ^= static_cast<std::uint8_t>(1 + pick(254));
                break;
            case 1:  // an interesting word at an aligned offset (lengths live there)
                if (b.size() >= 4) {
                    static const std::uint32_t words[] = {
                        0,        1,        3,          0x7F,       0xFF,      0x100,
                        1u << 26, 1u << 27, 0x7FFFFFFF, 0xFFFFFFF8, 0xFFFFFFFF};
                    const std::uint32_t w = words[pick(std::size(words) - 1)];
                    const std::size_t at = pick((b.size() - 4) / 4) * 4;
                    for (int i = 0; i < 4; ++i)
                        b[at + i] = static_cast<std::uint8_t>(w >> (8 * i));
                }
                break;
            case 2:  // cut the end
                b.resize(pick(b.size()));
                break;
            case 3:  // insert a byte
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())),
                         static_cast<std::uint8_t>(pick(255)));
                break;
            case 4:  // remove a byte
                if (!b.empty())
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() - 1)));
                break;
            default:  // a type code where a signature character was
                if (!b.empty()) {
                    static const char codes[] = "ybnqiuxtdsogvha({)}";
                    b[pick(b.size() - 1)] = static_cast<std::uint8_t>(codes[pick(18)]);
                }
                break;
        }
    }
}

TEST(DbusFuzz, MutatedMessagesNeverCrashHangOrOverrun) {
    const std::vector<Bytes> base = seeds();
    DbusMessage check;
    ASSERT_EQ(parseFrame(base[2].data(), base[2].size(), check).kind, Frame::Kind::Message);
    ASSERT_EQ(check.member, "hey") << "the container seed must be a valid message";
    ASSERT_EQ(check.args.size(), 1u);
    std::mt19937 rng(20240611);
    const auto start = std::chrono::steady_clock::now();
    int parsed = 0;
    for (int iteration = 0; iteration < 400000; ++iteration) {
        Bytes b = base[static_cast<std::size_t>(iteration) % base.size()];
        mutate(b, rng);
        // Walk the buffer as the connection would: message after message
        // until more bytes would be needed or the stream is given up.
        std::size_t offset = 0;
        for (int step = 0; step < 64; ++step) {
            DbusMessage m;
            const Frame frame = parseFrame(b.data() + offset, b.size() - offset, m);
            if (frame.kind == Frame::Kind::Broken) break;
            if (frame.kind == Frame::Kind::NeedMore) {
                ASSERT_GT(frame.size, b.size() - offset);
                ASSERT_LE(frame.size, kMaxMessageSize);
                break;
            }
            ASSERT_GE(frame.size, 16u);
            ASSERT_LE(frame.size, b.size() - offset);
            if (frame.kind == Frame::Kind::Message) {
                ++parsed;
                ASSERT_LE(m.args.size(), m.signature.size());
            }
            offset += frame.size;
        }
    }
    EXPECT_GT(parsed, 20000) << "the mutations should leave many messages readable";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace kestrelune::ui
