// What strangers connecting to the device's server can make it hold: a capped
// number of connections, each closed when it sends nothing valid in time.
#include "app/networking/CommandArchive.h"
#include "app/networking/Connection.h"
#include "app/networking/LocalPeer.h"
#include "app/networking/NetworkManager.h"
#include "app/networking/RemotePeer.h"
#include "app/networking/Server.h"
#include "app/networking/ServerBrowser.h"
#include "platform/foundation/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>

namespace {

class LocalPeerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::useVirtual(); }
    void TearDown() override {
        local->stop();
        for (int fd : remoteEnds) ::close(fd);
        platform::Clock::useReal();
    }

    // A connection as the server hands it over, and the raw socket of its remote end.
    std::shared_ptr<Connection> accept() {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        remoteEnds.push_back(pair[1]);
        auto connection = Connection::createWithNativeSocketHandle(pair[0]);
        EXPECT_TRUE(connection->connect());
        local->handleNewConnection(connection);
        return connection;
    }
    void send(int fd, int32_t type, const platform::Data& payload) {
        const auto header = PacketHeader{uint32_t(payload.size()), type}.encode();
        ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL), ssize_t(header.size()));
        ASSERT_EQ(::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL), ssize_t(payload.size()));
    }
    void spin() { platform::RunLoop::current()->runUntil([] { return false; }, 0.05); }
    void advance(double seconds) {
        platform::Clock::advance(int64_t(seconds * 1e9));
        spin();
    }

    testsupport::LogCapture log;
    std::shared_ptr<LocalPeer> local = LocalPeer::create();
    std::vector<int> remoteEnds;
};

} // namespace

TEST_F(LocalPeerTest, ConnectionsThatSendNothingValidAreClosedAfterTheGreetingTimeout) {
    const auto silent = accept();
    const auto garbage = accept();
    const auto greeter = accept();
    const auto talker = accept();
    spin();
    send(remoteEnds[1], PacketHeader::kCommand, platform::Data{'n', 'o', 'p', 'e'});
    send(remoteEnds[1], PacketHeader::kAudio, platform::Data{1, 2, 3}); // not whole samples
    send(remoteEnds[2], PacketHeader::kCommand,
         *networking::archiveCommand(platform::Value::makeDictionary({{"commandKey", "CMD_HANDSHAKE"}, {"fromKey", "B"}})));
    send(remoteEnds[3], PacketHeader::kAudio, platform::Data(8000, 0));
    spin();
    advance(LocalPeer::kGreetingTimeout - 0.5);
    EXPECT_EQ(local->numberOfClients(), 4);
    advance(1.0);
    EXPECT_EQ(local->clients(), (std::vector<std::shared_ptr<Connection>>{greeter, talker}));
    EXPECT_TRUE(silent->isClosed());
    EXPECT_TRUE(garbage->isClosed());
    EXPECT_FALSE(greeter->isClosed());
    EXPECT_TRUE(log.contains("closing an incoming connection that sent nothing valid in 10 seconds"));
    // Those that greeted stay, however long they are quiet afterwards.
    advance(3600);
    EXPECT_EQ(local->numberOfClients(), 2);
}

TEST_F(LocalPeerTest, IncomingConnectionsAreCapped) {
    for (size_t i = 0; i < LocalPeer::kMaxClients; ++i) accept();
    const auto extra = accept();
    EXPECT_EQ(size_t(local->numberOfClients()), LocalPeer::kMaxClients);
    EXPECT_TRUE(extra->isClosed());
    EXPECT_TRUE(log.contains("refusing an incoming connection: 64 are open already"));
    // A slot freed is a slot available again.
    local->connectionTerminated(local->clients().front());
    EXPECT_FALSE(accept()->isClosed());
}

TEST(LocalPeer, OnlySharedPointersOwnTheMeshObjects) {
    static_assert(!std::is_default_constructible_v<LocalPeer>);
    static_assert(!std::is_default_constructible_v<RemotePeer>);
    static_assert(!std::is_default_constructible_v<Server>);
    static_assert(!std::is_default_constructible_v<ServerBrowser>);
    static_assert(!std::is_default_constructible_v<NetworkManager>);
    SUCCEED();
}
