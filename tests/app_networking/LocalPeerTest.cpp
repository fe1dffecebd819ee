// What strangers connecting to the device's server can make it hold: a capped
// number of connections, each closed when it sends nothing valid in time.
#include "app/networking/CommandArchive.h"
#include "app/networking/Connection.h"
#include "app/networking/LocalPeer.h"
#include "app/networking/MeshGreeting.h"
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
#include <algorithm>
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

// What an incoming connection sends first decides whether it stays: only a
// greeting from another device that dialed this one (by its own name) does;
// anything else closes it at once, nothing at all at the greeting time-out
// (a nanosecond under it still open, at it closed). A greeted connection is
// answered with this device's greeting and stays however quiet it is after.
TEST_F(LocalPeerTest, AnIncomingConnectionMustGreetAsAnotherDeviceDialingThisOne) {
    const struct {
        const char* name;
        std::optional<platform::Data> first; // nothing: it stays silent
        bool closedAtOnce;
        bool kept;
    } rows[] = {
        {"silent", std::nullopt, false, false},
        {"junk", platform::Data{'n', 'o', 'p', 'e'}, true, false},
        {"a session command", *networking::archiveCommand(platform::Value::makeDictionary(
                                  {{"commandKey", "CMD_HANDSHAKE"}, {"fromKey", "FRIEND"}})), true, false},
        {"greeting for another device", *networking::greetingPacket({"STRANGER", "SOMEONE-ELSE"}), true, false},
        {"greeting from this device", *networking::greetingPacket({"SELF", "SELF"}), true, false},
        {"greeting", *networking::greetingPacket({"FRIEND", "SELF"}), false, true},
    };
    local->setOwnName("SELF");
    std::vector<std::shared_ptr<Connection>> connections;
    for (const auto& row : rows) {
        connections.push_back(accept());
        if (row.first) send(remoteEnds.back(), PacketHeader::kCommand, *row.first);
    }
    spin();
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(connections[i]->isClosed(), rows[i].closedAtOnce) << rows[i].name;
    platform::Clock::advance(int64_t(networking::kGreetingTimeout * 1e9) - 1);
    spin();
    EXPECT_FALSE(connections[0]->isClosed()) << "a nanosecond under the time-out";
    advance(1e-9);
    for (size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(connections[i]->isClosed(), !rows[i].kept) << rows[i].name;
    EXPECT_EQ(local->greetedClients(), std::vector<std::string>{"FRIEND"});
    EXPECT_TRUE(log.contains("closing an incoming connection: it sent something else before greeting"));
    EXPECT_EQ(log.count("closing an incoming connection: it sent something else before greeting"), 2)
        << "the junk and the session command, by the same reason";

    // The greeting was answered over the same connection, as this device, to the dialer.
    uint8_t reply[512];
    const ssize_t n = ::recv(remoteEnds.back(), reply, sizeof reply, MSG_DONTWAIT);
    ASSERT_GT(n, ssize_t(PacketHeader::kWireSize));
    const auto header = PacketHeader::decode(reply);
    const platform::Data payload(reply + PacketHeader::kWireSize, reply + n);
    const auto answer = networking::readGreeting(payload, header);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->from, "SELF");
    EXPECT_EQ(answer->to, "FRIEND");
    advance(3600);
    EXPECT_EQ(local->numberOfClients(), 1);

    // The same device greeting over a new connection takes the name only once
    // the old connection failed its liveness check (it answers nothing here):
    // one connection per device.
    const auto again = accept(2);
    send(remoteEnds.back(), PacketHeader::kCommand, *networking::greetingPacket({"FRIEND", "SELF"}));
    spin();
    EXPECT_FALSE(again->isClosed());
    EXPECT_FALSE(connections.back()->isClosed()) << "the holder has its time to answer";
    advance(double(LocalPeer::kLivenessTimeout) / 1e9);
    EXPECT_FALSE(again->isClosed());
    EXPECT_TRUE(connections.back()->isClosed());
    EXPECT_EQ(local->clients(), std::vector<std::shared_ptr<Connection>>{again});
    EXPECT_EQ(local->greetedClients(), std::vector<std::string>{"FRIEND"});
}

// With every place taken, a newcomer from a host holding fewer places than
// the one holding the most takes one of its places (one not greeted yet, else
// its oldest); from a host holding as many, it is refused. Rows: the
// newcomer's host holding none, one under, and as many as the others.
TEST_F(LocalPeerTest, WithEveryPlaceTakenANewcomerTakesOneFromTheHostHoldingMost) {
    const size_t hosts = 8, each = LocalPeer::kMaxClients / hosts;
    for (const size_t newcomerHolds : {size_t(0), each - 2, each - 1}) {
        SCOPED_TRACE(newcomerHolds);
        platform::Clock::advance(ReasonLog::kInterval); // each row has its own log lines
        log.clear();
        std::vector<std::shared_ptr<Connection>> taken;
        for (size_t i = 0; i < LocalPeer::kMaxClients; ++i) {
            if (i % LocalPeer::kMaxNewClientsPerHostPerSecond == 0) platform::Clock::advance(platform::Clock::kNanosPerSecond);
            // Hosts 1 to 8 hold `each` places; of the last host's, all but
            // `newcomerHolds` are held by host 20 instead.
            const size_t host = 1 + i / each;
            taken.push_back(accept(uint8_t(host == hosts && i % each >= newcomerHolds ? 20 : host)));
        }
        ASSERT_EQ(size_t(local->numberOfClients()), LocalPeer::kMaxClients);
        platform::Clock::advance(platform::Clock::kNanosPerSecond);
        const auto newcomer = accept(uint8_t(hosts));
        const bool yields = newcomerHolds + 1 < each;
        EXPECT_EQ(newcomer->isClosed(), !yields);
        EXPECT_EQ(size_t(local->numberOfClients()), LocalPeer::kMaxClients);
        if (yields) {
            EXPECT_TRUE(taken.front()->isClosed()) << "the oldest place of the first host holding the most";
            EXPECT_TRUE(log.contains("its host holds more places than a newcomer's"));
        } else {
            EXPECT_TRUE(log.contains("refusing an incoming connection: 64 are open already"));
        }
        local->stop();
    }
}

// One host with four addresses opens its share from each (sixteen), greets
// validly and never reads: every place is taken. A friend joining later is
// still accepted and greeted, taking a place of the host; the host coming
// back from any of its addresses is refused, and the friend stays.
TEST_F(LocalPeerTest, AHostWithFourAddressesHoldingEveryPlaceCannotKeepAFriendOut) {
    local->setOwnName("SELF");
    const size_t addresses = 4, share = LocalPeer::kMaxClientsPerHost;
    ASSERT_EQ(addresses * share, LocalPeer::kMaxClients);
    const auto greet = [&](const std::string& from) {
        send(remoteEnds.back(), PacketHeader::kCommand, *networking::greetingPacket({from, "SELF"}));
    };
    for (size_t i = 0; i < addresses * share; ++i) {
        if (i % LocalPeer::kMaxNewClientsPerHostPerSecond == 0) advance(1.0); // greetings read, then a second on
        accept(uint8_t(10 + i / share));
        greet("Hostile" + std::to_string(i));
    }
    spin();
    ASSERT_EQ(local->greetedClients().size(), LocalPeer::kMaxClients);

    advance(10);
    const auto friendConnection = accept(2);
    greet("FRIEND");
    spin();
    EXPECT_FALSE(friendConnection->isClosed());
    const auto greeted = local->greetedClients();
    EXPECT_EQ(std::count(greeted.begin(), greeted.end(), "FRIEND"), 1);
    for (size_t address = 0; address < addresses; ++address) {
        platform::Clock::advance(platform::Clock::kNanosPerSecond);
        EXPECT_TRUE(accept(uint8_t(10 + address))->isClosed()) << address;
    }
    EXPECT_FALSE(friendConnection->isClosed());
    EXPECT_EQ(size_t(local->numberOfClients()), LocalPeer::kMaxClients);
}

// A host's share of incoming places halves with each failure it had lately
// (a connection of it closed for not greeting in time, or ended by it before
// greeting), down to one place:
// rows for none to one over the failures that bring it to one. Its failures
// are forgotten kHostFailureMemory after the last one (a nanosecond under it
// still counted).
TEST_F(LocalPeerTest, AHostsShareHalvesWithEachFailureAndRecovers) {
    local->setOwnName("SELF");
    constexpr uint32_t kHost = (INADDR_LOOPBACK & 0xFFFFFF00u) | 7;
    for (const int failures : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(failures);
        for (int i = 0; i < failures; ++i) {
            platform::Clock::advance(platform::Clock::kNanosPerSecond);
            accept(7);
        }
        advance(networking::kGreetingTimeout);
        EXPECT_EQ(local->numberOfClients(), 0) << "every one closed for not greeting";
        const int64_t lastFailure = platform::Clock::monotonicNanos();
        EXPECT_EQ(local->shareOf(kHost, lastFailure), LocalPeer::kMaxClientsPerHost >> std::min(failures, 4));
        EXPECT_EQ(local->shareOf(kHost, lastFailure + LocalPeer::kHostFailureMemory - 1),
                  LocalPeer::kMaxClientsPerHost >> std::min(failures, 4));
        EXPECT_EQ(local->shareOf(kHost, lastFailure + LocalPeer::kHostFailureMemory), LocalPeer::kMaxClientsPerHost);
        platform::Clock::advance(LocalPeer::kHostFailureMemory);
    }
    // One that its host ends before it greeted counts as well; one that
    // greeted and then went does not.
    const auto ended = accept(7);
    local->connectionTerminated(ended);
    EXPECT_EQ(local->shareOf(kHost, platform::Clock::monotonicNanos()), LocalPeer::kMaxClientsPerHost / 2);
    platform::Clock::advance(LocalPeer::kHostFailureMemory);
    const auto greeted = accept(7);
    send(remoteEnds.back(), PacketHeader::kCommand, *networking::greetingPacket({"FRIEND", "SELF"}));
    spin();
    local->connectionTerminated(greeted);
    EXPECT_EQ(local->shareOf(kHost, platform::Clock::monotonicNanos()), LocalPeer::kMaxClientsPerHost);
}

// One host holds at most its share of the incoming connections (rows one
// under, at and one over it); another host is still accepted, and a place
// the host gives up is its again.
TEST_F(LocalPeerTest, IncomingConnectionsFromOneHostAreCappedAtItsShare) {
    const size_t share = LocalPeer::kMaxClientsPerHost;
    local->setOwnName("SELF");
    for (const size_t attempts : {share - 1, share, share + 1}) {
        SCOPED_TRACE(attempts);
        std::vector<std::shared_ptr<Connection>> fromHost;
        for (size_t i = 0; i < attempts; ++i) {
            platform::Clock::advance(platform::Clock::kNanosPerSecond); // slower than the host's rate bound
            fromHost.push_back(accept(7));
            // Each a device that greets: its going later is no failure of its host.
            if (fromHost.back()->isClosed()) continue;
            send(remoteEnds.back(), PacketHeader::kCommand,
                 *networking::greetingPacket({"DEVICE" + std::to_string(i), "SELF"}));
            spin();
        }
        EXPECT_EQ(size_t(local->numberOfClients()), std::min(attempts, share));
        EXPECT_EQ(fromHost.back()->isClosed(), attempts > share);
        EXPECT_FALSE(accept(8)->isClosed()) << "another host is accepted";
        local->connectionTerminated(fromHost.front());
        EXPECT_FALSE(accept(7)->isClosed()) << "a place given up is the host's again";
        local->stop();
        local->setOwnName("SELF");
    }
    EXPECT_TRUE(log.contains("refusing an incoming connection: its host holds its share already"));
}

// New connections from one host within a second (rows one under, at and one
// over the bound, each greeting and then closed by its host at once, as one
// that floods and comes back does): those past the bound are refused until a
// second has passed since the first, while another host is accepted meanwhile.
TEST_F(LocalPeerTest, NewConnectionsFromOneHostAreBoundedPerSecond) {
    const size_t bound = LocalPeer::kMaxNewClientsPerHostPerSecond;
    for (const size_t attempts : {bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(attempts);
        local->setOwnName("SELF");
        platform::Clock::advance(2 * platform::Clock::kNanosPerSecond);
        size_t accepted = 0;
        for (size_t i = 0; i < attempts; ++i) {
            const auto connection = accept(7);
            if (!connection->isClosed()) {
                ++accepted;
                // It greets, then goes: no failure of its host, only its haste counts.
                send(remoteEnds.back(), PacketHeader::kCommand,
                     *networking::greetingPacket({"DEVICE" + std::to_string(i), "SELF"}));
                spin();
            }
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

namespace {

// What the local peer hands on: the sender and type of each packet.
struct Forwarded : PeerDelegate {
    std::vector<std::pair<std::string, int32_t>> packets;
    void peerReceivedNetworkPacket(const platform::Data&, PacketHeader header, const std::string& sender) override {
        packets.emplace_back(sender, header.packetType);
    }
    void peerTerminated(const std::shared_ptr<Peer>&, const std::string&) override {}
    void peerReachedAwaitingGreeting(const std::shared_ptr<Peer>&) override {}
    void newPeerConnectedAndReadyForSendAndReceive() override {}
};

// The remote end of an incoming connection as a device: it reads what the
// local peer sends, packet by packet, and can answer its liveness checks.
struct RemoteEnd {
    int fd;
    platform::Data pending;
    size_t bytes = 0;          // everything read
    std::vector<std::string> commands; // the command of each command packet read

    // Reads what has arrived; false once the local peer closed the connection.
    bool read() {
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) break;
            bytes += size_t(n);
            pending.insert(pending.end(), chunk, chunk + n);
        }
        while (pending.size() >= PacketHeader::kWireSize) {
            const auto header = PacketHeader::decode(pending.data());
            if (pending.size() < PacketHeader::kWireSize + header.length) break;
            const platform::Data payload(pending.begin() + long(PacketHeader::kWireSize),
                                         pending.begin() + long(PacketHeader::kWireSize + header.length));
            pending.erase(pending.begin(), pending.begin() + long(PacketHeader::kWireSize + header.length));
            if (header.packetType == PacketHeader::kCommand)
                commands.push_back(networking::unarchiveCommand(payload)[networking::kCommandKey].stringOr(""));
        }
        return true;
    }
    size_t count(const std::string& command) const { return size_t(std::count(commands.begin(), commands.end(), command)); }
};

} // namespace

// A live holder keeps its name: a second connection greeting as a device
// already connected is not answered until the holder had its liveness check.
// Rows: the holder answers the ping a nanosecond under the time-out (it keeps
// the name, the claimer is closed, having received nothing), at it and one
// over (too late: the holder is closed and the claimer answered as the device).
TEST_F(LocalPeerTest, ASecondGreetingUnderAHeldNameWaitsOnTheHoldersLivenessCheck) {
    const int64_t timeout = LocalPeer::kLivenessTimeout;
    const auto pong = *networking::livenessPacket(networking::kPongCommand, "FRIEND");
    for (const int64_t answerAt : {timeout - 1, timeout, timeout + 1}) {
        SCOPED_TRACE(answerAt);
        local->setOwnName("SELF");
        const auto held = accept(2);
        RemoteEnd holder{remoteEnds.back()};
        send(holder.fd, PacketHeader::kCommand, *networking::greetingPacket({"FRIEND", "SELF"}));
        spin();
        const auto claimed = accept(3);
        RemoteEnd claimer{remoteEnds.back()};
        send(claimer.fd, PacketHeader::kCommand, *networking::greetingPacket({"FRIEND", "SELF"}));
        spin();
        ASSERT_TRUE(holder.read());
        EXPECT_EQ(holder.count(networking::kPingCommand), 1u) << "the holder is asked";
        EXPECT_TRUE(claimer.read());
        EXPECT_EQ(claimer.bytes, 0u) << "nothing for the claimer while the check runs";
        EXPECT_EQ(local->greetedClients(), std::vector<std::string>{"FRIEND"});

        platform::Clock::advance(answerAt);
        spin();
        if (!held->isClosed()) send(holder.fd, PacketHeader::kCommand, pong);
        spin();
        const bool kept = answerAt < timeout;
        EXPECT_EQ(held->isClosed(), !kept);
        EXPECT_EQ(claimed->isClosed(), kept);
        EXPECT_EQ(local->clients(), std::vector<std::shared_ptr<Connection>>{kept ? held : claimed});
        EXPECT_EQ(local->greetedClients(), std::vector<std::string>{"FRIEND"});
        claimer.read();
        EXPECT_EQ(claimer.count(networking::kGreetingCommand), kept ? 0u : 1u);
        EXPECT_EQ(claimer.bytes == 0, kept) << "an impostor is sent nothing";
        local->stop();
        platform::Clock::advance(LocalPeer::kHostFailureMemory);
    }
    EXPECT_TRUE(log.contains("closing an incoming connection: its name is held by a live connection"));
    EXPECT_TRUE(log.contains("closing an incoming connection: it did not answer a liveness check"));
}

// A friend whose old connection died reconnects at once: the old one ends
// while its check runs (its device is gone) and the new one is answered
// without waiting for the time-out. A claimer that sends anything before its
// greeting is answered is closed.
TEST_F(LocalPeerTest, AFriendWhoseOldConnectionEndedTakesItsNameAtOnce) {
    local->setOwnName("SELF");
    const auto old = accept(2);
    send(remoteEnds.back(), PacketHeader::kCommand, *networking::greetingPacket({"FRIEND", "SELF"}));
    spin();
    const int oldEnd = remoteEnds.back();
    const auto reconnected = accept(2);
    RemoteEnd friendEnd{remoteEnds.back()};
    send(friendEnd.fd, PacketHeader::kCommand, *networking::greetingPacket({"FRIEND", "SELF"}));
    spin();
    ASSERT_TRUE(friendEnd.read());
    ASSERT_EQ(friendEnd.bytes, 0u);
    ::shutdown(oldEnd, SHUT_RDWR);
    ASSERT_TRUE(platform::RunLoop::current()->runUntil([&] { return local->clients().size() == 1; }, 1.0));
    EXPECT_FALSE(reconnected->isClosed());
    EXPECT_EQ(local->clients(), std::vector<std::shared_ptr<Connection>>{reconnected});
    friendEnd.read();
    EXPECT_EQ(friendEnd.count(networking::kGreetingCommand), 1u) << "answered with no clock gone by";

    const auto hasty = accept(4);
    send(remoteEnds.back(), PacketHeader::kCommand, *networking::greetingPacket({"FRIEND", "SELF"}));
    send(remoteEnds.back(), PacketHeader::kAudio, platform::Data(64, 0));
    spin();
    EXPECT_TRUE(hasty->isClosed());
    EXPECT_FALSE(reconnected->isClosed());
    EXPECT_TRUE(log.contains("closing an incoming connection: it spoke before its greeting was answered"));
}

// An impostor greets under a live friend's name once every 0.2 s, and once a
// second, for a minute, and signs commands with its name: the friend, whose
// device answers each check, keeps its connection throughout, every packet of
// its audio is handed on as its, nothing the impostor sends is, and nothing
// is sent to the impostor.
TEST_F(LocalPeerTest, AnImpostorGreetingUnderALiveFriendsNameLeavesTheFriendAlone) {
    for (const double every : {0.2, 1.0}) {
        SCOPED_TRACE(every);
        auto forwarded = std::make_shared<Forwarded>();
        local->setDelegate(forwarded);
        local->setOwnName("SELF");
        const auto friendConnection = accept(2);
        RemoteEnd friendEnd{remoteEnds.back()};
        send(friendEnd.fd, PacketHeader::kCommand, *networking::greetingPacket({"FRIEND", "SELF"}));
        spin();
        const auto pong = *networking::livenessPacket(networking::kPongCommand, "FRIEND");
        const auto impostorCommand = *networking::archiveCommand(platform::Value::makeDictionary(
            {{networking::kCommandKey, "CMD_WILL_START_AUDIO"}, {networking::kFromKey, "FRIEND"}}));
        size_t audioSent = 0, pingsAnswered = 0, impostorBytes = 0;
        std::vector<RemoteEnd> impostors;
        for (double t = 0; t < 60.0; t += every) {
            send(friendEnd.fd, PacketHeader::kAudio, platform::Data(800, uint8_t(audioSent)));
            ++audioSent;
            const auto impostor = accept(9);
            impostors.push_back(RemoteEnd{remoteEnds.back()});
            if (!impostor->isClosed()) {
                send(impostors.back().fd, PacketHeader::kCommand, *networking::greetingPacket({"FRIEND", "SELF"}));
                send(impostors.back().fd, PacketHeader::kCommand, impostorCommand);
            }
            // The friend's device answers every ping as it comes.
            platform::RunLoop::current()->runUntil([&] {
                friendEnd.read();
                for (; pingsAnswered < friendEnd.count(networking::kPingCommand); ++pingsAnswered)
                    send(friendEnd.fd, PacketHeader::kCommand, pong);
                return impostor->isClosed() && forwarded->packets.size() == audioSent;
            }, 1.0);
            ASSERT_TRUE(impostor->isClosed()) << t;
            platform::Clock::advance(int64_t(every * 1e9));
        }
        for (auto& impostor : impostors) {
            impostor.read();
            impostorBytes += impostor.bytes;
        }
        EXPECT_FALSE(friendConnection->isClosed());
        EXPECT_EQ(local->clients(), std::vector<std::shared_ptr<Connection>>{friendConnection});
        EXPECT_EQ(forwarded->packets, (std::vector<std::pair<std::string, int32_t>>(audioSent, {"FRIEND", PacketHeader::kAudio})))
            << "the friend's audio, all of it, and nothing the impostor sent";
        EXPECT_GT(pingsAnswered, 0u) << "the impostor did claim the name";
        EXPECT_EQ(impostorBytes, 0u) << "nothing is sent to an impostor";
        local->stop();
        platform::Clock::advance(LocalPeer::kHostFailureMemory);
    }
}

// Every place held by greeted devices from as many addresses, one each (so
// no host holds more than a newcomer's): a newcomer takes the place of one
// that has said nothing since it greeted, once its grace is over (a
// nanosecond under it refused, at it and one over accepted), the oldest such;
// a device that spoke keeps its place, and the one closed counts against its host.
TEST_F(LocalPeerTest, ANewcomerTakesThePlaceOfAConnectionSilentSinceItGreeted) {
    const int64_t grace = LocalPeer::kHearingGrace;
    for (const int64_t after : {grace - 1, grace, grace + 1}) {
        SCOPED_TRACE(after);
        local->setOwnName("SELF");
        std::vector<std::shared_ptr<Connection>> held;
        for (size_t i = 0; i < LocalPeer::kMaxClients; ++i) {
            held.push_back(accept(uint8_t(10 + i)));
            send(remoteEnds.back(), PacketHeader::kCommand,
                 *networking::greetingPacket({"DEVICE" + std::to_string(i), "SELF"}));
            if (i == 0) {
                spin();
                send(remoteEnds.back(), PacketHeader::kAudio, platform::Data(8, 0)); // the oldest spoke
            }
        }
        spin();
        ASSERT_EQ(local->greetedClients().size(), LocalPeer::kMaxClients);
        platform::Clock::advance(after);
        const auto newcomer = accept(2);
        const bool yields = after >= grace;
        EXPECT_EQ(newcomer->isClosed(), !yields);
        EXPECT_FALSE(held[0]->isClosed()) << "it spoke";
        EXPECT_EQ(held[1]->isClosed(), yields) << "the oldest silent one";
        EXPECT_EQ(size_t(local->numberOfClients()), LocalPeer::kMaxClients);
        if (yields) {
            constexpr uint32_t kSecondHost = (INADDR_LOOPBACK & 0xFFFFFF00u) | 11;
            EXPECT_EQ(local->shareOf(kSecondHost, platform::Clock::monotonicNanos()), LocalPeer::kMaxClientsPerHost / 2);
        }
        local->stop();
        platform::Clock::advance(LocalPeer::kHostFailureMemory);
    }
    EXPECT_TRUE(log.contains("closing an incoming connection: it said nothing since it greeted"));
}

TEST(LocalPeer, OnlySharedPointersOwnTheMeshObjects) {
    static_assert(!std::is_default_constructible_v<LocalPeer>);
    static_assert(!std::is_default_constructible_v<RemotePeer>);
    static_assert(!std::is_default_constructible_v<Server>);
    static_assert(!std::is_default_constructible_v<ServerBrowser>);
    static_assert(!std::is_default_constructible_v<NetworkManager>);
    SUCCEED();
}

// A device's name is a service name: one DNS label, 63 bytes at most. A
// greeting under a longer name is none, so a stranger cannot make this
// device keep (and answer with) whatever it chooses to send as its name.
// Rows one under, at and one over, and the largest the framing carries.
TEST_F(LocalPeerTest, AGreetingUnderANameLongerThanAServiceNameIsRefused) {
    const struct {
        size_t length;
        bool kept;
    } rows[] = {{62, true}, {63, true}, {64, false}, {PacketAssembler::kOwnShare, false}};
    local->setOwnName("SELF");
    std::vector<std::shared_ptr<Connection>> connections;
    for (const auto& row : rows) {
        connections.push_back(accept(uint8_t(connections.size() + 1)));
        send(remoteEnds.back(), PacketHeader::kCommand, *networking::greetingPacket({std::string(row.length, 'n'), "SELF"}));
        spin();
    }
    std::vector<size_t> expected, greeted;
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(connections[i]->isClosed(), !rows[i].kept) << rows[i].length;
        if (rows[i].kept) expected.push_back(rows[i].length);
    }
    for (const auto& name : local->greetedClients()) greeted.push_back(name.size());
    EXPECT_EQ(greeted, expected);
    EXPECT_EQ(log.count("closing an incoming connection: it sent something else before greeting"), 2);
}
