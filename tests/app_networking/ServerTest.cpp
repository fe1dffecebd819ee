/*
 * Runs Server on real sockets, from start through publication and incoming connections to
 * teardown. A recording delegate collects what the server reports, and the tests turn the run loop
 * until the expected report or state appears. The two tests need opposite surroundings: one skips
 * inside a private network namespace and the other skips outside it, so a single process runs just
 * one of them.
 */
#include "platform_net/NetworkIsolation.h"

#include "app/networking/Connection.h"
#include "app/networking/NetworkConfig.h"
#include "app/networking/NetworkManager.h"
#include "app/networking/Server.h"
#include "platform/foundation/UUID.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls are kept as text in order of arrival, so a test can compare the whole sequence at once.
// Holding the connections keeps the accepted ones alive as long as the delegate.
class RecordingServerDelegate : public ServerDelegate {
public:
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<Connection>> connections;
    void serverDidPublish() override { calls.push_back("published"); }
    void serverFailed(const std::shared_ptr<Server>&, const std::string& reason) override { calls.push_back("failed: " + reason); }
    void handleNewConnection(const std::shared_ptr<Connection>& connection) override {
        calls.push_back("connection");
        connections.push_back(connection);
    }
};

// Turns the current run loop instead of sleeping, so that callbacks can arrive during the wait.
// The time limit turns a missing event into a failed expectation instead of a hang.
bool runServerUntil(const std::function<bool()>& condition, double seconds = 10.0) {
    return platform::RunLoop::current()->runUntil(condition, seconds);
}

struct ServerUnderTest {
    std::shared_ptr<Server> server = Server::create();
    std::shared_ptr<RecordingServerDelegate> delegate = std::make_shared<RecordingServerDelegate>();
    ServerUnderTest() {
        NetworkManager::create(); // sets the service type and domain
        server->setDelegate(delegate);
    }
};

} // namespace

TEST(Server, FailedPublicationTearsTheServerDown) {
    if (testing_support::inPrivateNetworkNamespace()) GTEST_SKIP() << "needs a process without interfaces";
    ServerUnderTest s;
    ASSERT_TRUE(s.server->start()) << "the publication is under way";
    // Read while the server is still up, because the port is dialed again below, after the
    // teardown, to show that nobody listens there.
    const int port = s.server->port();
    EXPECT_NE(port, 0);
    // With no interface to publish on, the publication fails and the server is torn down.
    ASSERT_TRUE(runServerUntil([&] { return !s.delegate->calls.empty(); }));
    // Comparing the full list also proves that "published" was never reported and that the failure
    // came once.
    EXPECT_EQ(s.delegate->calls, std::vector<std::string>{std::string("failed: ") + Server::kPublishFailedReason});
    EXPECT_FALSE(s.server->registeredName());
    EXPECT_FALSE(s.server->netService());

    class Refused : public ConnectionDelegate {
    public:
        bool failed = false;
        void connectionAttemptFailed(const std::shared_ptr<Connection>&) override { failed = true; }
        void connectionTerminated(const std::shared_ptr<Connection>&) override {}
        void connectionReadyForSendAndReceive(const std::shared_ptr<Connection>&) override {}
        void receivedNetworkPacket(const platform::Data&, PacketHeader, const std::shared_ptr<Connection>&) override {}
    };
    auto refused = std::make_shared<Refused>();
    auto client = Connection::createWithHostAddress("127.0.0.1", port);
    client->setDelegate(refused);
    // A true result means only that the attempt has begun; the refusal arrives later through the
    // delegate, which is why the run loop has to turn.
    ASSERT_TRUE(client->connect());
    EXPECT_TRUE(runServerUntil([&] { return refused->failed; })) << "no longer listening";
}

TEST(NamespaceServer, EachStartPublishesUnderANewUuidName) {
    if (!testing_support::inPrivateNetworkNamespace()) GTEST_SKIP();
    ServerUnderTest a, b;
    ASSERT_TRUE(a.server->start());
    ASSERT_TRUE(b.server->start());
    EXPECT_NE(a.server->port(), b.server->port());
    // start() returns before publication is finished, so both names must be waited for before they
    // are dereferenced below.
    ASSERT_TRUE(runServerUntil([&] { return a.server->registeredName() && b.server->registeredName(); }));
    EXPECT_NE(*a.server->registeredName(), *b.server->registeredName());
    EXPECT_TRUE(platform::UUID::fromString(*a.server->registeredName()));

    // An incoming connection is accepted and handed to the delegate.
    auto client = Connection::createWithHostAddress("127.0.0.1", b.server->port());
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(runServerUntil([&] { return b.delegate->connections.size() == 1; }));

    // A copy, since the server's own name is replaced once the second publication succeeds.
    const std::string first = *a.server->registeredName();
    a.server->stop();
    EXPECT_EQ(a.server->registeredName(), first) << "kept after stop";
    ASSERT_TRUE(a.server->start());
    EXPECT_EQ(a.server->registeredName(), first) << "unchanged until the new publication succeeds";
    ASSERT_TRUE(runServerUntil([&] { return a.server->registeredName() != first; }));
    EXPECT_TRUE(platform::UUID::fromString(*a.server->registeredName()));
    // One report for each of the two starts: the stop in between adds no "published" and the
    // restart doesn't go unreported.
    EXPECT_EQ(std::count(a.delegate->calls.begin(), a.delegate->calls.end(), "published"), 2);
}
