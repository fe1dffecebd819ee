// Two network managers in one process form the mesh over real multicast DNS
// and TCP on loopback, inside the private namespace made by netns-run.sh.
#include "platform_net/NetworkIsolation.h"

#include "app/networking/CommandArchive.h"
#include "app/networking/Connection.h"
#include "app/networking/LocalPeer.h"
#include "app/networking/MeshGreeting.h"
#include "app/networking/NetworkManager.h"
#include "app/networking/RemotePeer.h"
#include "app/networking/Server.h"
#include "platform/foundation/UUID.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::Value;

namespace {

struct Device {
    std::shared_ptr<NetworkManager> manager = NetworkManager::create();
    std::vector<std::string> events;
    std::vector<Value> commands;
    std::vector<std::string> started, terminated;

    Device() {
        manager->OnRemoteAudioDataBuffering = [this] { events.push_back("buffering"); };
        manager->OnRemoteAudioDataReadyForPlayback = [this] { events.push_back("ready"); };
        manager->OnRemoteCommandReceived = [this](const Value& c) { commands.push_back(c); };
        manager->OnRemotePeerConnectionWillStart = [this](const std::string& name) { started.push_back(name); };
        manager->OnRemotePeerTerminated = [this](const std::string& name) { terminated.push_back(name); };
    }
    std::string name() const { return manager->ownRegisteredName().value_or(""); }
    bool connectedTo(const Device& other) const {
        const auto greeted = manager->greetedPeers();
        return std::count(greeted.begin(), greeted.end(), other.name()) == 1;
    }
    int incoming() const { return manager->local() ? manager->local()->numberOfClients() : 0; }
};

bool runMeshUntil(const std::function<bool()>& condition, double seconds = 10.0) {
    return platform::RunLoop::current()->runUntil(condition, seconds);
}

} // namespace

TEST(NamespaceMesh, TwoDevicesConnectExchangeCommandsAndAudioAndNoticeDepartures) {
    if (!testing_support::inPrivateNetworkNamespace()) GTEST_SKIP();
    Device a, b;
    // A greets B as soon as B has greeted back as itself over A's connection.
    a.manager->OnRemotePeerConnectionDidStart = [&] {
        a.manager->broadcastCommand("CMD_HANDSHAKE", Value::makeDictionary({{"channel", 1}}), a.manager->greetedPeers());
    };
    a.manager->startServer();
    b.manager->startServer();
    ASSERT_TRUE(runMeshUntil([&] { return !a.name().empty() && !b.name().empty(); })) << "both published";
    EXPECT_TRUE(platform::UUID::fromString(a.name())) << a.name();
    EXPECT_EQ(a.name().size(), 36u);
    EXPECT_NE(a.name(), b.name());
    EXPECT_NE(a.manager->local()->server()->port(), b.manager->local()->server()->port());

    ASSERT_TRUE(runMeshUntil([&] { return a.connectedTo(b) && b.connectedTo(a) && a.incoming() == 1 && b.incoming() == 1; }));
    ASSERT_TRUE(runMeshUntil([&] { return b.commands.size() == 1; })) << "the session's greeting, once A's connection is made";
    b.commands.clear();
    EXPECT_EQ(a.started, std::vector<std::string>{b.name()}) << "one connection, never to itself";
    EXPECT_EQ(b.started, std::vector<std::string>{a.name()});

    // Over A's outgoing connection to B, and over B's connections from others (A's).
    a.manager->broadcastCommand("CMD_HANDSHAKE", Value::makeDictionary({{"channel", 1}}), {b.name(), "NOBODY"});
    b.manager->broadcastCommand("CMD_REMOTE_START_AUDIO", Value(""));
    ASSERT_TRUE(runMeshUntil([&] { return a.commands.size() == 1 && b.commands.size() == 1; }));
    EXPECT_EQ(b.commands[0][NetworkManager::kCommandKey], Value("CMD_HANDSHAKE"));
    EXPECT_EQ(b.commands[0][NetworkManager::kFromKey], Value(a.name()));
    EXPECT_EQ(b.commands[0][NetworkManager::kPayloadKey][Value("channel")], Value(1));
    EXPECT_EQ(a.commands[0][NetworkManager::kFromKey], Value(b.name()));

    const platform::Data second(8000, 0x22);
    a.manager->broadcastAudioData(platform::Data(8000, 0x11), {b.name()});
    a.manager->broadcastAudioData(second, {b.name()});
    ASSERT_TRUE(runMeshUntil([&] { return b.events.size() == 2; }));
    EXPECT_EQ(b.events, (std::vector<std::string>{"buffering", "ready"}));

    // A goes to the background: its server stops. B's connection to A ends and is forgotten.
    const std::string oldName = a.name();
    a.manager->local()->stop();
    EXPECT_EQ(a.incoming(), 0) << "closed incoming connections are pruned";
    ASSERT_TRUE(runMeshUntil([&] { return b.terminated == std::vector<std::string>{oldName}; }));
    EXPECT_FALSE(b.manager->remotePeerDict().count(oldName));

    // A comes back under a new name; B connects to it again.
    ASSERT_TRUE(a.manager->local()->start());
    ASSERT_TRUE(runMeshUntil([&] { return !a.name().empty() && a.name() != oldName && b.connectedTo(a); }));

    // A leaves for good: its outgoing connection to B closes and B prunes it.
    ASSERT_EQ(b.incoming(), 1);
    a.manager.reset();
    ASSERT_TRUE(runMeshUntil([&] { return b.incoming() == 0; }));
}

// A hostile host announces fake devices whose records point at a real
// device's port: sixteen at B's and sixteen at A's own. Each device still
// keeps exactly one connection to the other, none to itself, and counts one
// other device; every fake is tried and refused; a minute of audio (sixty
// one-second packets) from A arrives at B once, all of it and nothing more.
TEST(NamespaceMesh, FakesPointingAtRealPortsMakeNoSecondConnectionAndNoneToItself) {
    if (!testing_support::inPrivateNetworkNamespace()) GTEST_SKIP();
    Device a, b;
    a.manager->startServer();
    b.manager->startServer();
    ASSERT_TRUE(runMeshUntil([&] { return !a.name().empty() && !b.name().empty(); })) << "both published";
    constexpr int kFakesEach = 16;
    std::vector<std::shared_ptr<platform::NetService>> fakes;
    for (int i = 0; i < kFakesEach; ++i) {
        for (const Device* target : {&a, &b}) {
            auto fake = platform::NetService::create(NetworkManager::kDomain, NetworkManager::kServiceType,
                                                     "Fake " + std::to_string(fakes.size()),
                                                     target->manager->local()->server()->port());
            fake->scheduleInRunLoop(platform::RunLoop::current(), platform::RunLoop::kCommonModes);
            fake->publish();
            fakes.push_back(fake);
        }
    }
    // On loopback every service is announced from one address, the real
    // device's too: the fakes' failures soon shrink that host's share to
    // the one connection it holds, so only the first few fakes are tried.
    const auto fakesRefused = [&](const Device& device) {
        return std::count_if(device.terminated.begin(), device.terminated.end(),
                             [](const std::string& name) { return name.rfind("Fake ", 0) == 0; });
    };
    ASSERT_TRUE(runMeshUntil([&] { return fakesRefused(a) >= 4 && fakesRefused(b) >= 4 && a.connectedTo(b) && b.connectedTo(a); },
                             30.0));
    EXPECT_EQ(a.manager->greetedPeers(), std::vector<std::string>{b.name()});
    EXPECT_EQ(b.manager->greetedPeers(), std::vector<std::string>{a.name()});
    EXPECT_EQ(a.manager->local()->greetedClients(), std::vector<std::string>{b.name()});
    EXPECT_EQ(b.manager->local()->greetedClients(), std::vector<std::string>{a.name()});

    constexpr size_t kPacket = 8000; // one second at the wire rate
    b.events.clear();
    for (int second = 0; second < 60; ++second)
        a.manager->broadcastAudioData(platform::Data(kPacket, uint8_t(second)), a.manager->greetedPeers());
    ASSERT_TRUE(runMeshUntil([&] { return b.events.size() == 60; }));
    runMeshUntil([] { return false; }, 0.2);
    EXPECT_EQ(b.events.size(), 60u) << "each packet once";
    EXPECT_EQ(b.manager->receivedAudioBuffer()->size(), 60 * kPacket);
    for (auto& fake : fakes) fake->stop();
}

namespace {

// A TCP socket to 127.0.0.1:`port`; -1 when it cannot connect.
int dialLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendPacket(int fd, int32_t type, const platform::Data& payload) {
    const auto header = PacketHeader{uint32_t(payload.size()), type}.encode();
    ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL), ssize_t(header.size()));
    ASSERT_EQ(::send(fd, payload.data(), payload.size(), MSG_NOSIGNAL), ssize_t(payload.size()));
}

// A hostile host's mesh port: every connection is greeted back as the device
// it dialed, then nothing more is said; connections are held until it stops.
class AnsweringFakes {
public:
    AnsweringFakes() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        ::listen(listener_, 256);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~AnsweringFakes() {
        stop_ = true;
        thread_.join();
        for (const auto& held : held_) ::close(held.fd);
        ::close(listener_);
    }
    int port() const { return port_; }
    size_t greeted() const { return greeted_; }

private:
    struct Held {
        int fd;
        platform::Data pending;
        bool answered = false;
    };
    void serve() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const auto& held : held_) fds.push_back({held.fd, short(held.answered ? 0 : POLLIN), 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue; // waits for an event; looks at stop_ each 50 ms
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) held_.push_back({fd, {}});
            }
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN) answer(held_[i - 1]);
        }
    }
    void answer(Held& held) {
        uint8_t chunk[4096];
        const ssize_t n = ::recv(held.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) return;
        held.pending.insert(held.pending.end(), chunk, chunk + n);
        if (held.pending.size() < PacketHeader::kWireSize) return;
        const auto header = PacketHeader::decode(held.pending.data());
        if (held.pending.size() < PacketHeader::kWireSize + header.length) return;
        const platform::Data payload(held.pending.begin() + long(PacketHeader::kWireSize),
                                     held.pending.begin() + long(PacketHeader::kWireSize + header.length));
        const auto greeting = networking::readGreeting(payload, header);
        held.answered = true;
        if (!greeting) return;
        const auto reply = networking::greetingPacket({greeting->to, greeting->from});
        const auto wire = PacketHeader{uint32_t(reply->size()), PacketHeader::kCommand}.encode();
        ::send(held.fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        ::send(held.fd, reply->data(), reply->size(), MSG_NOSIGNAL);
        ++greeted_;
    }

    int listener_ = -1;
    int port_ = 0;
    std::vector<Held> held_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> greeted_{0};
    std::thread thread_;
};

} // namespace

// An impostor opens connection after connection to B, greeting each under
// A's name and sending a command signed as A: A keeps its one connection to B
// throughout (B's liveness check of it is answered), the impostor is closed
// each time without a byte sent to it, its commands are never B's, and every
// packet of A's audio arrives once.
TEST(NamespaceMesh, AnImpostorGreetingUnderALiveDevicesNameLeavesItsConnectionAlone) {
    if (!testing_support::inPrivateNetworkNamespace()) GTEST_SKIP();
    Device a, b;
    a.manager->startServer();
    b.manager->startServer();
    ASSERT_TRUE(runMeshUntil([&] { return !a.name().empty() && !b.name().empty(); })) << "both published";
    ASSERT_TRUE(runMeshUntil([&] { return a.connectedTo(b) && b.connectedTo(a) && a.incoming() == 1 && b.incoming() == 1; }));
    const auto aAtB = b.manager->local()->clients().front();
    b.commands.clear();
    b.events.clear();
    const int port = b.manager->local()->server()->port();
    const auto signedAsA = *networking::archiveCommand(Value::makeDictionary(
        {{NetworkManager::kCommandKey, "CMD_PEER_WILL_START_AUDIO"}, {NetworkManager::kFromKey, a.name()}}));
    constexpr int kRounds = 20;
    size_t impostorBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        a.manager->broadcastAudioData(platform::Data(800, uint8_t(round)), {b.name()});
        const int impostor = dialLoopback(port);
        ASSERT_GE(impostor, 0);
        sendPacket(impostor, PacketHeader::kCommand, *networking::greetingPacket({a.name(), b.name()}));
        sendPacket(impostor, PacketHeader::kCommand, signedAsA);
        bool closed = false;
        ASSERT_TRUE(runMeshUntil([&] {
            uint8_t chunk[4096];
            for (ssize_t n; (n = ::recv(impostor, chunk, sizeof chunk, MSG_DONTWAIT)) != 0;) {
                if (n < 0) return closed;
                impostorBytes += size_t(n);
            }
            return closed = true;
        }));
        ::close(impostor);
    }
    ASSERT_TRUE(runMeshUntil([&] { return b.events.size() == kRounds; }));
    EXPECT_EQ(impostorBytes, 0u) << "nothing is sent to an impostor";
    EXPECT_TRUE(b.commands.empty()) << "the impostor's commands are nobody's";
    EXPECT_EQ(b.manager->local()->clients(), std::vector<std::shared_ptr<Connection>>{aAtB});
    EXPECT_TRUE(a.connectedTo(b) && b.connectedTo(a));
    EXPECT_EQ(std::count(a.terminated.begin(), a.terminated.end(), b.name()), 0);
    EXPECT_EQ(std::count(b.terminated.begin(), b.terminated.end(), a.name()), 0);
    EXPECT_EQ(b.manager->receivedAudioBuffer()->size(), kRounds * 800u) << "each packet of A's once";
}

// Fake devices whose port greets back as whatever was dialed and then says
// nothing: A connects to them and counts them as never heard; B, published
// after them, is connected to and heard. (The ten seconds it may take are
// held by the scheduler suite on its virtual clock; here, on real sockets and
// a loaded machine's time, B only has to get in within a minute.) (On loopback
// every device has one announcer, the fakes and B alike: B is let in once it
// is heard over its own connection to A, which clears that announcer's
// failures. Many announcers are the scheduler suite's and answering-fakes.sh's.)
TEST(NamespaceMesh, FakesThatAnswerTheGreetingLeaveAPlaceForAFriend) {
    if (!testing_support::inPrivateNetworkNamespace()) GTEST_SKIP();
    AnsweringFakes hostile;
    Device a;
    a.manager->startServer();
    ASSERT_TRUE(runMeshUntil([&] { return !a.name().empty(); }));
    std::vector<std::shared_ptr<platform::NetService>> fakes;
    constexpr size_t kFakes = ConnectionScheduler::kMaxSilentPeers - 4;
    for (size_t i = 0; i < kFakes; ++i) {
        auto fake = platform::NetService::create(NetworkManager::kDomain, NetworkManager::kServiceType,
                                                 "Answering fake " + std::to_string(i), hostile.port());
        fake->scheduleInRunLoop(platform::RunLoop::current(), platform::RunLoop::kCommonModes);
        fake->publish();
        fakes.push_back(fake);
    }
    ASSERT_TRUE(runMeshUntil([&] { return hostile.greeted() > 0 && a.manager->scheduler().silentPlaces() > 0; }, 30.0))
        << "the fakes answer and say nothing";
    Device b;
    b.manager->OnRemotePeerConnectionDidStart = [&] {
        b.manager->broadcastCommand("CMD_HANDSHAKE", Value::makeDictionary({{"channel", 1}}), b.manager->greetedPeers());
    };
    b.manager->startServer();
    ASSERT_TRUE(runMeshUntil([&] { return !b.name().empty(); }));
    EXPECT_TRUE(runMeshUntil([&] { return a.connectedTo(b) && !a.commands.empty(); }, 60.0))
        << "B connected to and heard";
    EXPECT_EQ(a.manager->scheduler().failures(b.name()), 0) << "B was heard";
    EXPECT_LE(a.manager->scheduler().silentPlaces(), kFakes);
    for (auto& fake : fakes) fake->stop();
}
