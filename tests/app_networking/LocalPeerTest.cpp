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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>

namespace {

class LocalPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useVirtual();
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(listener, 128), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
        listenerPort = ntohs(at.sin_port);
    }
    void TearDown() override {
        local->stop();
        for (int fd : remoteEnds) ::close(fd);
        ::close(listener);
        platform::Clock::useReal();
    }

    // A connection as the server hands it over, made over loopback from
    // 127.0.0.`host`, and the raw socket of its remote end.
    std::shared_ptr<Connection> accept(uint8_t host = 1) {
        const auto address = [](uint8_t last, uint16_t port) {
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(port);
            at.sin_addr.s_addr = htonl((INADDR_LOOPBACK & 0xFFFFFF00u) | last);
            return at;
        };
        const int remote = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in from = address(host, 0), to = address(1, listenerPort);
        EXPECT_EQ(::bind(remote, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
        EXPECT_EQ(::connect(remote, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        remoteEnds.push_back(remote);
        auto connection = Connection::createWithNativeSocketHandle(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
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
    int listener = -1;
    uint16_t listenerPort = 0;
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
    // Spread over hosts, none of them at its own share.
    for (size_t i = 0; i < LocalPeer::kMaxClients; ++i) accept(uint8_t(1 + i % 8));
    const auto extra = accept(9);
    EXPECT_EQ(size_t(local->numberOfClients()), LocalPeer::kMaxClients);
    EXPECT_TRUE(extra->isClosed());
    EXPECT_TRUE(log.contains("refusing an incoming connection: 64 are open already"));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(accept(9)->isClosed());
    EXPECT_EQ(log.count("refusing an incoming connection"), 1) << "one line until a connection is accepted";
    // A slot freed is a slot available again.
    local->connectionTerminated(local->clients().front());
    EXPECT_FALSE(accept(10)->isClosed());
}

// One host holds at most its share of the incoming connections (rows one
// under, at and one over it); another host is still accepted, and a place
// the host gives up is its again.
TEST_F(LocalPeerTest, IncomingConnectionsFromOneHostAreCappedAtItsShare) {
    const size_t share = LocalPeer::kMaxClientsPerHost;
    for (const size_t attempts : {share - 1, share, share + 1}) {
        SCOPED_TRACE(attempts);
        std::vector<std::shared_ptr<Connection>> fromHost;
        for (size_t i = 0; i < attempts; ++i) {
            platform::Clock::advance(platform::Clock::kNanosPerSecond); // slower than the host's rate bound
            fromHost.push_back(accept(7));
        }
        EXPECT_EQ(size_t(local->numberOfClients()), std::min(attempts, share));
        EXPECT_EQ(fromHost.back()->isClosed(), attempts > share);
        EXPECT_FALSE(accept(8)->isClosed()) << "another host is accepted";
        local->connectionTerminated(fromHost.front());
        EXPECT_FALSE(accept(7)->isClosed()) << "a place given up is the host's again";
        local->stop();
    }
    EXPECT_TRUE(log.contains("refusing an incoming connection: 16 are open from its host already"));
}

// New connections from one host within a second (rows one under, at and one
// over the bound, each closed by its host at once, as one that floods and
// comes back does): those past the bound are refused until a second has
// passed since the first, while another host is accepted meanwhile.
TEST_F(LocalPeerTest, NewConnectionsFromOneHostAreBoundedPerSecond) {
    const size_t bound = LocalPeer::kMaxNewClientsPerHostPerSecond;
    for (const size_t attempts : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(attempts);
        platform::Clock::advance(2 * platform::Clock::kNanosPerSecond);
        size_t accepted = 0;
        for (size_t i = 0; i < attempts; ++i) {
            const auto connection = accept(7);
            if (!connection->isClosed()) ++accepted;
            local->connectionTerminated(connection);
        }
        EXPECT_EQ(accepted, std::min(attempts, bound));
        EXPECT_EQ(local->numberOfClients(), 0);
        EXPECT_FALSE(accept(8)->isClosed()) << "another host is accepted";
        platform::Clock::advance(platform::Clock::kNanosPerSecond - 1);
        EXPECT_EQ(accept(7)->isClosed(), attempts >= bound) << "a nanosecond before the second is over";
        platform::Clock::advance(1);
        EXPECT_FALSE(accept(7)->isClosed()) << "once it is over";
        local->stop();
    }
    EXPECT_TRUE(log.contains("refusing an incoming connection: its host opened 8 within the last second"));
}

TEST(LocalPeer, OnlySharedPointersOwnTheMeshObjects) {
    static_assert(!std::is_default_constructible_v<LocalPeer>);
    static_assert(!std::is_default_constructible_v<RemotePeer>);
    static_assert(!std::is_default_constructible_v<Server>);
    static_assert(!std::is_default_constructible_v<ServerBrowser>);
    static_assert(!std::is_default_constructible_v<NetworkManager>);
    SUCCEED();
}
