// The client against a real dbus-daemon of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/dbus/connection.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_servers.h"

namespace kestrelune::ui {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::ScopedEnv;
using test::SessionBus;

constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";

class RealBus : public ::testing::Test {
protected:
    // Touches the shared session bus before every test. Connections made in the test bodies then
    // find a daemon to reach.
    void SetUp() override { SessionBus::shared(); }
};

// Each call takes the next serial: Hello takes 1 inside connect(), and the two nameHasOwner calls
// take 2 and 3. So GetId goes out as 4, and its reply's replySerial must echo that 4. The bus id
// it returns is a 32-character string.
TEST_F(RealBus, ConnectsAndNumbersEveryMessage) {
    DbusConnection conn;
    ASSERT_TRUE(conn.connect());
    EXPECT_EQ(conn.serial, 1u) << "Hello is the first message";
    EXPECT_TRUE(conn.nameHasOwner(kBus));
    EXPECT_EQ(conn.serial, 2u);
    EXPECT_FALSE(conn.nameHasOwner("org.example.NobodyHere"));
    EXPECT_EQ(conn.serial, 3u);
    const auto id = conn.call(kBus, kBusPath, kBus, "GetId");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->replySerial, 4u);
    ASSERT_EQ(id->args.size(), 1u);
    EXPECT_EQ(id->args[0].text.size(), 32u);
}

TEST_F(RealBus, AddressFormsThatReachTheBus) {
    const std::string address = SessionBus::shared().address();
    // For "unix:path=/tmp/b,guid=x" this gives "/tmp/b". With no comma, find returns npos, and the
    // length runs to the end of the address.
    const std::string path = address.substr(10, address.find(',') - 10);  // after "unix:path="
    for (const std::string& form :
         {"tcp:host=localhost,port=1;unix:path=" + path, "unix:guid=0,path=" + path}) {
        // Both forms expect connect() to succeed. The first lists an unreachable tcp entry before
        // the working socket. The second puts the guid key before path.
        ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", form);
        DbusConnection conn;
        EXPECT_TRUE(conn.connect()) << form;
    }
}

TEST_F(RealBus, AbstractSocketAddress) {
    // The pid in the socket name keeps runs that happen at the same time from sharing an abstract
    // socket.
    const std::string name = "kestrelune-test-" + std::to_string(::getpid());
    test::ChildProcess daemon(
        {"dbus-daemon", "--session", "--nofork", "--address=unix:abstract=" + name});
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", "unix:abstract=" + name + ",guid=0123");
    DbusConnection conn;
    // The fresh daemon needs time before it listens, so connect is retried every 50 ms for up to
    // 10 s.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!conn.connect() && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(conn.connected());
    EXPECT_TRUE(conn.nameHasOwner(kBus));
}

TEST_F(RealBus, NameOwnership) {
    const std::string name = "org.kestrelune.Test" + std::to_string(::getpid());
    DbusConnection first;
    DbusConnection second;
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(second.connect());
    EXPECT_FALSE(second.nameHasOwner(name));
    EXPECT_EQ(second.nameOwner(name), "");

    // The first connection's request succeeds. From then on the second connection sees an owner
    // whose unique name starts with ":1.".
    first.requestName(name);
    EXPECT_TRUE(second.nameHasOwner(name));
    const std::string owner = second.nameOwner(name);
    EXPECT_EQ(owner.rfind(":1.", 0), 0u) << owner;

    second.requestName(name);  // held by the first: refused at once, not queued
    EXPECT_EQ(second.nameOwner(name), owner);

    first.close();
    // The bus drops the name only after it notices the closed socket, so the check polls every 20
    // ms for up to 5 s.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (second.nameHasOwner(name) && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(second.nameHasOwner(name)) << "the name goes with the connection";
    EXPECT_EQ(second.nameOwner(name), "") << "and was not queued for the second";
}

TEST_F(RealBus, ACallToAMissingNameReturnsPromptly) {
    DbusConnection conn;
    ASSERT_TRUE(conn.connect());
    const auto start = Clock::now();
    // With no owner for the name, the bus replies with an error instead of letting the call wait
    // out its timeout. That is why 500 ms is enough.
    EXPECT_FALSE(conn.call("org.example.Missing", "/x", "org.example.Missing", "Do"));
    EXPECT_LT(Clock::now() - start, milliseconds(500)) << "the bus answers with an error";
    EXPECT_TRUE(conn.nameHasOwner(kBus)) << "and the connection goes on";
}

TEST_F(RealBus, ACallFromAnotherClientIsQueuedAndAnsweredEmpty) {
    const std::string name = "org.kestrelune.Callee" + std::to_string(::getpid());
    DbusConnection callee;
    DbusConnection caller;
    ASSERT_TRUE(callee.connect());
    ASSERT_TRUE(caller.connect());
    callee.requestName(name);

    DbusMessage request;
    request.type = kMethodCall;
    // Taking the serial from the caller's own counter keeps later calls on that connection from
    // reusing it.
    request.serial = ++caller.serial;
    request.destination = name;
    request.path = "/Probe";
    request.interface = name + ".Probe";
    request.member = "report";
    DbusArg pid;
    pid.type = 'i';
    pid.number = -3;
    request.args = {pid, stringArg("class"), stringArg("caption")};
    ASSERT_TRUE(caller.send(request));

    // Any call of the callee's collects the incoming call on the way.
    const auto settle = Clock::now() + std::chrono::seconds(2);
    // Reading replies to its own calls is what queues the incoming method call in
    // callee.pendingCalls, so the callee polls with harmless calls for up to 2 s.
    while (callee.pendingCalls.empty() && Clock::now() < settle)
        (void)callee.nameHasOwner(kBus);
    ASSERT_EQ(callee.pendingCalls.size(), 1u);
    const DbusMessage call = callee.pendingCalls[0];
    EXPECT_EQ(call.member, "report");
    EXPECT_EQ(call.path, "/Probe");
    EXPECT_EQ(call.serial, request.serial);
    EXPECT_EQ(call.sender.rfind(":1.", 0), 0u);
    ASSERT_EQ(call.args.size(), 3u);
    EXPECT_EQ(call.args[0].number, -3);
    EXPECT_EQ(call.args[2].text, "caption");

    callee.sendEmptyReturn(call);
    DbusMessage answer;
    bool answered = false;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    // Other traffic, such as bus signals, may come first, so messages are skipped until a method
    // return with this request's serial arrives. The loop stops early if a read times out after 1
    // s.
    while (!answered && Clock::now() < deadline && caller.readMessage(answer, 1000))
        answered = answer.type == kMethodReturn && answer.replySerial == request.serial;
    ASSERT_TRUE(answered) << "the bus accepted the empty return and delivered it";
    EXPECT_TRUE(answer.args.empty());
    // The bus stamps the callee's unique name as sender, which is what nameOwner reports for the
    // requested name.
    EXPECT_EQ(answer.sender, callee.nameOwner(name));
}

}  // namespace
}  // namespace kestrelune::ui
