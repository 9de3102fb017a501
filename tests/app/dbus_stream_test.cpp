// The connection's reading, sending and calls over a socket pair whose other
// end the test scripts byte by byte, and connect() against fake servers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/dbus/bus_address.h"
#include "app/dbus/connection.h"
#include "tests/app/dbus_test_bytes.h"
#include "tests/support/test_env.h"

namespace kestrelune::ui {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Builds a message with only its header basics set; with no member or args, it marshals to a
// minimal frame.
DbusMessage message(std::uint8_t type, std::uint32_t serial, std::uint32_t replySerial = 0) {
    DbusMessage m;
    m.type = type;
    m.serial = serial;
    m.replySerial = replySerial;
    return m;
}

// The app's connection on one end of a socket pair; the test is the bus.
class Stream : public ::testing::Test {
protected:
    // The connection gets one end of the pair directly, so connect() and authentication are never
    // run. Reads and writes go straight to the test's peer.
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        conn.fd = sv[0];
        peer = sv[1];
    }
    // stopFlood is set before the join so a running flood loop ends early. The peer is closed
    // last, and only if a test has not already closed it and set it to -1.
    void TearDown() override {
        stopFlood = true;
        conn.close();
        if (flood.joinable()) flood.join();
        if (peer >= 0) ::close(peer);
    }

    // A short write would leave the scripted stream incomplete, so it fails the test.
    void write(const Bytes& bytes) const {
        ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void write(const DbusMessage& m) const { write(marshalMessage(m)); }

    // Everything the app has sent so far.
    Bytes received() const {
        Bytes out;
        std::uint8_t chunk[4096];
        while (true) {
            // MSG_DONTWAIT makes recv return -1 once nothing is queued, or 0 at end of stream. So
            // this collects only what is already sent and never blocks.
            const ssize_t n = ::recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n <= 0) return out;
            out.insert(out.end(), chunk, chunk + n);
        }
    }

    DbusConnection conn;
    int peer = -1;
    std::thread flood;
    std::atomic<bool> stopFlood{false};
};

TEST_F(Stream, TwoMessagesFromOneWriteAreReadOneAfterTheOther) {
    Bytes both = marshalMessage(message(kSignal, 1));
    const Bytes second = marshalMessage(message(kMethodReturn, 2, 1));
    both.insert(both.end(), second.begin(), second.end());
    write(both);
    DbusMessage m;
    // Both frames arrive in one read. The second must then come out of rxBuffer with a zero
    // timeout, leaving the buffer empty.
    ASSERT_TRUE(conn.readMessage(m, 1000));
    EXPECT_EQ(m.serial, 1u);
    ASSERT_TRUE(conn.readMessage(m, 0)) << "the second is already buffered";
    EXPECT_EQ(m.serial, 2u);
    EXPECT_FALSE(conn.readMessage(m, 0));
    EXPECT_TRUE(conn.rxBuffer.empty());
}

TEST_F(Stream, MessageSplitOverThreeWritesIsCompleted) {
    DbusMessage signal = message(kSignal, 5);
    signal.member = "Changed";
    signal.args = {stringArg("a value long enough to be cut in its middle")};
    const Bytes bytes = marshalMessage(signal);
    // The writer owns its copy: the reader may return while the last write
    // call is still inside the kernel, before the test's locals go.
    flood = std::thread([this, bytes] {
        // The three writes carry bytes 0 to 3, 3 to half, and half to the end, 40 ms apart.
        // readMessage has to join three partial reads within its 2 s.
        const std::size_t cuts[] = {0, 3, bytes.size() / 2, bytes.size()};
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(milliseconds(40));
            (void)::write(peer, bytes.data() + cuts[i], cuts[i + 1] - cuts[i]);
        }
    });
    DbusMessage m;
    ASSERT_TRUE(conn.readMessage(m, 2000));
    EXPECT_EQ(m.serial, 5u);
    ASSERT_EQ(m.args.size(), 1u);
    EXPECT_EQ(m.args[0].text, "a value long enough to be cut in its middle");
}

TEST_F(Stream, APartialMessageStaysBufferedAcrossATimeOut) {
    DbusMessage signal = message(kSignal, 8);
    signal.path = "/some/object";
    signal.member = "Changed";
    const Bytes bytes = marshalMessage(signal);
    ASSERT_GT(bytes.size(), 20u);
    // Twenty bytes is more than the 16-byte fixed header but less than the whole frame. The
    // timed-out read must keep them, and the second write then completes the message.
    write(Bytes(bytes.begin(), bytes.begin() + 20));
    DbusMessage m;
    const auto start = Clock::now();
    EXPECT_FALSE(conn.readMessage(m, 100));
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_EQ(conn.rxBuffer.size(), 20u);
    write(Bytes(bytes.begin() + 20, bytes.end()));
    ASSERT_TRUE(conn.readMessage(m, 1000));
    EXPECT_EQ(m.serial, 8u);
}

TEST_F(Stream, BigEndianMessagesAreDroppedAndTheNextIsRead) {
    // The one header field is written in big-endian order: code 3, type 's', length 1, then "x".
    // The connection must skip this frame whole and still find serial 2 behind it.
    write(test::rawMessage(kSignal, 1, {3, 1, 's', 0, 0, 0, 0, 1, 'x', 0, 0, 0, 0, 0, 0, 0}, {},
                           'B'));
    write(message(kSignal, 2));
    DbusMessage m;
    ASSERT_TRUE(conn.readMessage(m, 1000));
    EXPECT_EQ(m.serial, 2u);
}

TEST_F(Stream, AStreamThatCannotBeFollowedClosesTheConnection) {
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"unknown byte order", Bytes(16, 'x')},
        {"message beyond the maximum", test::rawMessage(kSignal, 1, {}, {})},
    };
    for (const auto& c : cases) {
        conn.close();
        // Each case needs a fresh pair, because the previous case must have closed the connection.
        // peer is set to -1 afterwards so TearDown does not close it again.
        Stream::SetUp();
        Bytes bytes = c.bytes;
        // Only the rawMessage case starts with 'l'. Its body length sits little-endian in bytes 4
        // to 7, so setting byte 7 to 0x10 makes 0x10000000, which is 256 MiB.
        if (bytes[0] == 'l') bytes[7] = 0x10;  // body length 256 MiB
        write(bytes);
        DbusMessage m;
        EXPECT_FALSE(conn.readMessage(m, 1000)) << c.name;
        EXPECT_FALSE(conn.connected()) << c.name << ": left open, every later read fails";
        EXPECT_TRUE(conn.rxBuffer.empty()) << c.name;
        ::close(peer);
        peer = -1;
    }
}

TEST_F(Stream, WritingToAPeerThatHasGoneFailsWithoutASignal) {
    ::close(peer);
    peer = -1;
    // With a plain write this would raise SIGPIPE and end the test program.
    EXPECT_FALSE(conn.send(message(kMethodCall, 1)));
    DbusMessage m;
    EXPECT_FALSE(conn.readMessage(m, 100)) << "end of stream";
}

TEST_F(Stream, ACallSortsWhatArrivesBeforeItsAnswer) {
    // The app never writes SENDER; the bus adds it to what it relays.
    Bytes fields;
    // The fields carry path, member, sender (code 7) and signature "is". The body is the int 12
    // followed by the string "cls", with length 3 and a terminating NUL.
    putHeaderField(fields, 1, 'o', "/Probe", 0);
    putHeaderField(fields, 3, 's', "report", 0);
    putHeaderField(fields, 7, 's', ":1.50", 0);
    putHeaderField(fields, 8, 'g', "is", 0);
    const Bytes queued =
        test::rawMessage(kMethodCall, 77, fields, {12, 0, 0, 0, 3, 0, 0, 0, 'c', 'l', 's', 0});
    DbusMessage answer = message(kMethodReturn, 30, 1);
    answer.args = {stringArg("result")};

    // conn.serial starts at 0, so the call goes out as serial 1. Only the final return, with
    // replySerial 1, answers it. The late return, the error and the signal are dropped, and the
    // method call is queued.
    write(message(kMethodReturn, 10, 99));  // late answer to an older call
    write(message(kError, 11, 98));
    write(message(kSignal, 12));
    write(queued);
    write(answer);

    const auto reply = conn.call("a.b", "/c", "a.b", "D");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->serial, 30u);
    ASSERT_EQ(reply->args.size(), 1u);
    EXPECT_EQ(reply->args[0].text, "result");
    ASSERT_EQ(conn.pendingCalls.size(), 1u) << "only the method call is kept";
    const DbusMessage& kept = conn.pendingCalls[0];
    EXPECT_EQ(kept.sender, ":1.50");
    EXPECT_EQ(kept.serial, 77u);
    EXPECT_EQ(kept.path, "/Probe");
    EXPECT_EQ(kept.member, "report");
    ASSERT_EQ(kept.args.size(), 2u);
    EXPECT_EQ(kept.args[0].number, 12);

    DbusMessage sent;
    const Bytes out = received();
    ASSERT_EQ(parseFrame(out.data(), out.size(), sent).kind, Frame::Kind::Message);
    EXPECT_EQ(sent.serial, 1u);
    // Equal sizes show that the single frame read back is all the app wrote, so nothing answered
    // the queued call.
    EXPECT_EQ(out.size(), marshalMessage(sent).size()) << "the queued call was not answered";
}

TEST_F(Stream, AnErrorEndsTheCallAtOnceAndSilenceAfterASecond) {
    // The error's replySerial 1 matches the first call, which ends at once. The second call,
    // serial 2, gets no answer and waits out a timeout of about 1 s. The window from 900 ms to 2 s
    // checks that timeout.
    write(message(kError, 5, 1));
    auto start = Clock::now();
    EXPECT_FALSE(conn.call("a.b", "/c", "a.b", "D"));
    EXPECT_LT(Clock::now() - start, milliseconds(500));

    start = Clock::now();
    EXPECT_FALSE(conn.call("a.b", "/c", "a.b", "D"));
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(900));
    EXPECT_LT(waited, milliseconds(2000));
    EXPECT_EQ(conn.serial, 2u);
}

TEST_F(Stream, AFloodOfOtherMessagesDoesNotStretchACallOrGrowTheQueue) {
    // A signal and a method call go out every 2 ms for up to 4 s. The call must still give up
    // within 1.5 s, so unrelated traffic does not extend its deadline. The queue of incoming calls
    // must stop at kMaxPendingCalls.
    flood = std::thread([&] {
        std::uint32_t serial = 100;
        const auto end = Clock::now() + std::chrono::seconds(4);
        while (!stopFlood && Clock::now() < end) {
            const Bytes signal = marshalMessage(message(kSignal, serial++));
            const Bytes call = marshalMessage(message(kMethodCall, serial++));
            // Never blocks: once the call gives up nobody reads any more.
            (void)::send(peer, signal.data(), signal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)::send(peer, call.data(), call.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    const auto start = Clock::now();
    EXPECT_FALSE(conn.call("a.b", "/c", "a.b", "D"));
    EXPECT_LT(Clock::now() - start, milliseconds(1500));
    EXPECT_EQ(conn.pendingCalls.size(), kMaxPendingCalls);
}

TEST_F(Stream, ACallWithoutAConnectionUsesNoSerial) {
    ::close(conn.fd);
    conn.fd = -1;
    const auto start = Clock::now();
    // With fd at -1, the call fails at once and leaves the serial counter untouched.
    EXPECT_FALSE(conn.call("a.b", "/c", "a.b", "D"));
    EXPECT_LT(Clock::now() - start, milliseconds(50));
    EXPECT_EQ(conn.serial, 0u);
}

TEST_F(Stream, TheEmptyReturnAnswersTheQueuedCall) {
    // With the counter at 4, the return goes out as serial 5. The expected bytes are compared
    // exactly.
    conn.serial = 4;
    DbusMessage queued = message(kMethodCall, 7);
    queued.sender = ":1.50";
    conn.sendEmptyReturn(queued);
    EXPECT_EQ(test::toHex(received()),
              "6c020001000000000500000016000000050175000700000006017300050000003a312e3530000000");
    EXPECT_EQ(conn.serial, 5u);
}

// A bus that listens on a socket of the test's own and plays the server's
// side of the authentication with the given answer, one byte per `gap`.
class FakeServer {
public:
    // Serves one client on its own thread. It reads the client's line up to CRLF, sends the answer
    // one byte per gap, then keeps reading until the client closes.
    FakeServer(const std::string& path, std::string answer, milliseconds gap)
        : answer_(std::move(answer)), gap_(gap) {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        // sa is zeroed and at most size-1 bytes are copied, so sun_path always ends in a NUL.
        std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 1) != 0)
            throw std::runtime_error("cannot listen on " + path);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket wakes an accept that is still waiting, so serve returns
    // and the join finishes even if no client came.
    ~FakeServer() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    std::string request() const { return request_; }

private:
    void serve() {
        // Only one connection is accepted; a failed accept, as after shutdown, ends the thread.
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        char c;
        while (::read(fd, &c, 1) == 1) {
            request_ += c;
            if (request_.size() >= 2 && request_.compare(request_.size() - 2, 2, "\r\n") == 0)
                break;
        }
        for (const char a : answer_) {
            if (::send(fd, &a, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(gap_);
        }
        // Hold the line open until the client gives up, as a stuck server would.
        while (::read(fd, &c, 1) == 1) {
        }
        ::close(fd);
    }

    int listen_ = -1;
    std::string answer_;
    milliseconds gap_;
    std::string request_;
    std::thread thread_;
};

// The trickled answer is 37 bytes at 150 ms each, about 5.5 s, well past the 2.5 s allowed. So
// connect() must limit the time it waits for authentication. Either way, the client's first line
// must be the EXTERNAL request for the current uid.
TEST(DbusConnect, AuthenticationThatIsRefusedOrTooSlowFailsClosed) {
    const struct {
        const char* name;
        std::string answer;
        milliseconds gap;
    } cases[] = {
        {"rejected", "REJECTED EXTERNAL\r\n", milliseconds(0)},
        {"a server that trickles its answer", "OK 0123456789abcdef0123456789abcdef\r\n",
         milliseconds(150)},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const std::string path = dir.file("bus");
        test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path + ",guid=00");
        std::string request;
        {
            FakeServer server(path, c.answer, c.gap);
            DbusConnection conn;
            const auto start = Clock::now();
            EXPECT_FALSE(conn.connect()) << c.name;
            EXPECT_LT(Clock::now() - start, milliseconds(2500)) << c.name;
            EXPECT_EQ(conn.fd, -1) << c.name;
            conn.close();
            request = server.request();
        }
        EXPECT_EQ(request, authExternalRequest(static_cast<unsigned>(::getuid()))) << c.name;
    }
}

TEST(DbusConnect, AddressesThatCannotWorkFailBeforeConnecting) {
    test::TempDir dir;
    // sun_path holds 108 bytes including the NUL, so this 108-character path cannot fit. An empty
    // path and a path with no listener must also fail, each leaving fd at -1.
    const std::string longPath = "/" + std::string(107, 'p');  // 108 bytes
    for (const std::string& address :
         {"unix:path=" + longPath, "unix:path=" + dir.file("nobody-listens"),
          std::string("unix:path=")}) {
        test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", address);
        DbusConnection conn;
        EXPECT_FALSE(conn.connect()) << address;
        EXPECT_EQ(conn.fd, -1) << address;
    }
}

}  // namespace
}  // namespace kestrelune::ui
