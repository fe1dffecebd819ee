#include "platform_net/NetworkIsolation.h"

#include "app/networking/Connection.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Clock.h"
#include "platform/net/ListeningSocket.h"
#include "platform/net/MulticastDnsResponder.h"
#include "platform/net/NetService.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/socket.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

using platform::RunLoop;

namespace platform {
// Resolution results as the network would deliver them, without multicast DNS.
struct NetServiceTestAccess {
    static void resolve(NetService& service, const mdns::ResolveResult& result) { service.resolved(result); }
};
} // namespace platform

namespace {

platform::Data bytes(const std::string& text) { return platform::Data(text.begin(), text.end()); }
std::string text(const platform::Data& data) { return std::string(data.begin(), data.end()); }

// Records every delegate call in order, as short strings.
class RecordingDelegate : public ConnectionDelegate {
public:
    std::vector<std::string> calls;
    std::vector<std::pair<PacketHeader, std::string>> packets;
    std::function<void(const std::shared_ptr<Connection>&)> onReady;
    std::function<void(const std::shared_ptr<Connection>&)> onPacket;

    void connectionAttemptFailed(const std::shared_ptr<Connection>&) override { calls.push_back("attemptFailed"); }
    void connectionTerminated(const std::shared_ptr<Connection>&) override { calls.push_back("terminated"); }
    void connectionReadyForSendAndReceive(const std::shared_ptr<Connection>& c) override {
        calls.push_back("ready");
        if (onReady) onReady(c);
    }
    void receivedNetworkPacket(const platform::Data& payload, PacketHeader header, const std::shared_ptr<Connection>& c) override {
        calls.push_back("packet");
        packets.emplace_back(header, text(payload));
        if (onPacket) onPacket(c);
    }
    bool has(const std::string& call) const { return std::find(calls.begin(), calls.end(), call) != calls.end(); }
};

bool runConnectionUntil(const std::function<bool()>& condition, double seconds = 5.0) {
    return RunLoop::current()->runUntil(condition, seconds);
}
void spin() { RunLoop::current()->runUntil([] { return false; }, 0.05); }

// A listening socket whose accepted sockets become server-side connections.
struct Harness {
    std::shared_ptr<platform::ListeningSocket> listener;
    std::vector<int> rawAccepted;
    std::shared_ptr<Connection> serverSide;
    std::shared_ptr<RecordingDelegate> serverDelegate = std::make_shared<RecordingDelegate>();
    bool wrapAccepted = true;

    Harness() {
        listener = platform::ListeningSocket::create([this](int fd) {
            if (!wrapAccepted) {
                rawAccepted.push_back(fd);
                return;
            }
            serverSide = Connection::createWithNativeSocketHandle(fd);
            serverSide->setDelegate(serverDelegate);
            EXPECT_TRUE(serverSide->connect());
        });
        listener->setReuseAddress(true);
        EXPECT_TRUE(listener->bindAny(0));
        listener->scheduleInRunLoop(RunLoop::current(), RunLoop::kCommonModes);
    }
    ~Harness() {
        for (int fd : rawAccepted) ::close(fd);
    }
    int port() const { return listener->port(); }
};

} // namespace

TEST(Connection, ConnectsReportsReadyOnceAndCarriesPacketsBothWays) {
    Harness harness;
    auto client = Connection::createWithHostAddress("127.0.0.1", harness.port());
    auto delegate = std::make_shared<RecordingDelegate>();
    client->setDelegate(delegate);
    // Sent at readiness, when perhaps only one stream has opened: it waits in the buffer.
    delegate->onReady = [](const std::shared_ptr<Connection>& c) { c->sendNetworkPacket(bytes("early"), PacketHeader{999, 0}); };
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(runConnectionUntil([&] { return harness.serverDelegate->packets.size() == 1; }));
    EXPECT_EQ(harness.serverDelegate->packets[0].second, "early");
    EXPECT_EQ(harness.serverDelegate->packets[0].first.length, 5u) << "the true length is framed";

    harness.serverSide->sendNetworkPacket(bytes("reply"), PacketHeader{0, 7});
    harness.serverSide->sendNetworkPacket({}, PacketHeader{0, 1});
    ASSERT_TRUE(runConnectionUntil([&] { return delegate->packets.size() == 2; }));
    EXPECT_EQ(delegate->packets[0].first.packetType, 7);
    EXPECT_EQ(delegate->packets[0].second, "reply");
    EXPECT_EQ(delegate->packets[1].second, "");
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "ready"), 1);
    EXPECT_EQ(std::count(harness.serverDelegate->calls.begin(), harness.serverDelegate->calls.end(), "ready"), 1);
    EXPECT_TRUE(client->didCallConnectionReadyForSendAndReceive());

    // The peer's last packet before it closes arrives before the termination.
    harness.serverSide->sendNetworkPacket(bytes("last words"), PacketHeader{0, 0});
    harness.serverSide->close();
    ASSERT_TRUE(runConnectionUntil([&] { return delegate->has("terminated"); }));
    EXPECT_EQ(delegate->packets.back().second, "last words");
    EXPECT_EQ(delegate->calls.back(), "terminated");
    EXPECT_FALSE(delegate->has("attemptFailed"));
    // Closed: further sends are dropped, and close is idempotent.
    EXPECT_TRUE(client->isClosed());
    client->sendNetworkPacket(bytes("dropped"), PacketHeader{});
    EXPECT_EQ(client->queuedBytes(), 0u) << "nothing is queued on a closed connection";
    client->close();
    EXPECT_EQ(client->host(), "");
    EXPECT_EQ(client->connectedSocketHandle(), -1);
    // Connecting again cannot reopen it: sends stay dropped.
    EXPECT_FALSE(client->connect());
    client->sendNetworkPacket(bytes("dropped"), PacketHeader{});
    EXPECT_EQ(client->queuedBytes(), 0u);
}

TEST(Connection, RefusedConnectionIsAnAttemptFailure) {
    uint16_t port;
    {
        Harness gone;
        port = uint16_t(gone.port());
    }
    auto client = Connection::createWithHostAddress("127.0.0.1", port);
    auto delegate = std::make_shared<RecordingDelegate>();
    client->setDelegate(delegate);
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(runConnectionUntil([&] { return !delegate->calls.empty(); }));
    spin();
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"attemptFailed"});

    EXPECT_FALSE(Connection::createWithHostAddress("", 1)->connect()) << "no host, socket or service";
    EXPECT_FALSE(Connection::createWithHostAddress("nobody.local.", 1)->connect()) << "unresolvable host";
}

TEST(Connection, FramesTheWholeStreamAndClosesOnAnOversizedLength) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks; // written raw by the peer, one write each
        std::vector<std::string> expected;
        bool terminated;
    };
    auto frame = [](int32_t type, const std::string& payload) {
        const auto header = PacketHeader{uint32_t(payload.size()), type}.encode();
        return std::string(header.begin(), header.end()) + payload;
    };
    const std::string big(8000, 'a');
    const std::string oversized = [] {
        const auto header = PacketHeader{(1u << 20) + 1, 0}.encode();
        return std::string(header.begin(), header.end());
    }();
    const std::vector<Case> cases = {
        {"two in one write", {frame(0, "one") + frame(1, "two")}, {"one", "two"}, false},
        {"header split", {frame(0, "split").substr(0, 5), frame(0, "split").substr(5)}, {"split"}, false},
        {"an 8000-byte payload", {frame(1, big)}, {big}, false},
        {"oversized then more", {oversized + frame(0, "never")}, {}, true},
        {"good then oversized", {frame(0, "kept") + oversized}, {"kept"}, true},
    };
    for (const auto& c : cases) {
        Harness harness;
        harness.wrapAccepted = false;
        auto client = Connection::createWithHostAddress("127.0.0.1", harness.port());
        auto delegate = std::make_shared<RecordingDelegate>();
        client->setDelegate(delegate);
        ASSERT_TRUE(client->connect());
        ASSERT_TRUE(runConnectionUntil([&] { return !harness.rawAccepted.empty() && delegate->has("ready"); })) << c.name;
        for (const auto& chunk : c.chunks) {
            ASSERT_EQ(::send(harness.rawAccepted[0], chunk.data(), chunk.size(), MSG_NOSIGNAL), ssize_t(chunk.size()));
            spin();
        }
        runConnectionUntil([&] { return delegate->packets.size() >= c.expected.size() && (!c.terminated || delegate->has("terminated")); }, 2.0);
        std::vector<std::string> got;
        for (const auto& [header, payload] : delegate->packets) got.push_back(payload);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(delegate->has("terminated"), c.terminated) << c.name;
    }
}

TEST(Connection, PeerGoneBeforeTheStreamsOpenIsATerminationAfterReadiness) {
    // A connected socket whose peer is already gone.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    auto connection = Connection::createWithNativeSocketHandle(pair[0]);
    auto delegate = std::make_shared<RecordingDelegate>();
    connection->setDelegate(delegate);
    ASSERT_TRUE(connection->connect());
    ASSERT_TRUE(runConnectionUntil([&] { return delegate->has("terminated") || delegate->has("attemptFailed"); }));
    // Both streams open at once on a connected socket, so the end that follows is a
    // termination reported after readiness, not an attempt failure (a refused
    // connection, which never opens, is one: see above).
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"ready", "terminated"}));
}

TEST(Connection, OnlySharedPointersOwnOne) {
    // Its stream callbacks and delegate reports need a shared owner: the factories are the only way to make one.
    static_assert(!std::is_default_constructible_v<Connection>);
    auto connection = Connection::createWithHostAddress("127.0.0.1", 1);
    EXPECT_NE(connection.use_count(), 0);
}

TEST(Connection, PartialWritesKeepTheRestOfTheQueueInOrder) {
    // Far more than the socket buffers hold: the sender's writes are partial.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int small = 8192;
    ASSERT_EQ(::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    auto sender = Connection::createWithNativeSocketHandle(pair[0]);
    auto receiver = Connection::createWithNativeSocketHandle(pair[1]);
    auto senderDelegate = std::make_shared<RecordingDelegate>();
    auto receiverDelegate = std::make_shared<RecordingDelegate>();
    sender->setDelegate(senderDelegate);
    receiver->setDelegate(receiverDelegate);
    ASSERT_TRUE(sender->connect());
    ASSERT_TRUE(receiver->connect());
    ASSERT_TRUE(runConnectionUntil([&] { return senderDelegate->has("ready") && receiverDelegate->has("ready"); }));

    constexpr int kPackets = 300;
    constexpr size_t kSize = 8000;
    for (int i = 0; i < kPackets; ++i) sender->sendNetworkPacket(platform::Data(kSize, uint8_t(i)), PacketHeader{0, 1});
    EXPECT_GT(sender->queuedBytes(), 0u) << "the socket cannot take it all at once";
    ASSERT_TRUE(runConnectionUntil([&] { return receiverDelegate->packets.size() == kPackets || receiverDelegate->has("terminated"); }, 20.0));
    ASSERT_EQ(receiverDelegate->packets.size(), size_t(kPackets));
    for (int i = 0; i < kPackets; ++i) {
        const auto& [header, payload] = receiverDelegate->packets[size_t(i)];
        ASSERT_EQ(payload, std::string(kSize, char(uint8_t(i)))) << "packet " << i;
    }
    EXPECT_EQ(sender->queuedBytes(), 0u);
    EXPECT_FALSE(receiverDelegate->has("terminated"));
}

TEST(Connection, AFloodIsTakenInSlicesWithPacketsHandedOutBetweenThem) {
    // The peer writes audio packets as fast as the socket takes them: the
    // socket is filled before the receiver runs, and filled again each time
    // a packet is handed out. What the receiver holds besides whole packets
    // stays within one slice and one packet, however much is waiting.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    const int large = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &large, sizeof large);
    auto receiver = Connection::createWithNativeSocketHandle(pair[1]);
    auto delegate = std::make_shared<RecordingDelegate>();
    receiver->setDelegate(delegate);

    constexpr size_t kPayload = 8000; // one second of audio
    constexpr size_t kPackets = 1000;
    const std::string packet = [] {
        const auto header = PacketHeader{uint32_t(kPayload), PacketHeader::kAudio}.encode();
        return std::string(header.begin(), header.end()) + std::string(kPayload, 'a');
    }();
    const std::string stream = [&] {
        std::string all;
        for (size_t i = 0; i < kPackets; ++i) all += packet;
        return all;
    }();
    size_t written = 0;
    auto flood = [&] {
        while (written < stream.size()) {
            const ssize_t n = ::send(pair[0], stream.data() + written, stream.size() - written, MSG_NOSIGNAL);
            if (n <= 0) break;
            written += size_t(n);
        }
    };
    flood();
    const size_t waitingAtStart = written;
    size_t peak = 0;
    delegate->onPacket = [&](const std::shared_ptr<Connection>& connection) {
        peak = std::max(peak, connection->bufferedIncomingBytes());
        flood();
    };
    ASSERT_TRUE(receiver->connect());
    ASSERT_TRUE(runConnectionUntil([&] { return delegate->packets.size() == kPackets || delegate->has("terminated"); }, 60.0));
    EXPECT_EQ(delegate->packets.size(), kPackets);
    EXPECT_FALSE(delegate->has("terminated"));
    EXPECT_GT(waitingAtStart, 4 * (Connection::kReadSlice + packet.size())) << "the flood must outgrow a slice";
    EXPECT_LE(peak, Connection::kReadSlice + packet.size());
    ::close(pair[0]);
}

TEST(Connection, CloseTakesTheStreamsOffTheLoopTheyWereScheduledOn) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    auto worker = platform::Thread::startWithRunLoop("connection-loop");
    const auto loop = worker->runLoop();
    auto delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<Connection> connection;
    loop->performAndWait([&] {
        connection = Connection::createWithNativeSocketHandle(pair[0]);
        connection->setDelegate(delegate);
        EXPECT_TRUE(connection->connect());
    });
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        loop->performAndWait([&] { ready = connection->didCallConnectionReadyForSendAndReceive(); });
        if (!ready) platform::Thread::sleepFor(0.01);
    }
    ASSERT_TRUE(ready);
    const auto input = connection->readStream();
    const auto output = connection->writeStream();
    ASSERT_EQ(input->runLoop(), loop);
    ASSERT_EQ(output->runLoop(), loop);
    connection->close(); // on the main thread, not the worker
    EXPECT_EQ(input->runLoop(), nullptr);
    EXPECT_EQ(output->runLoop(), nullptr);
    worker->cancel();
    worker->join();
    ::close(pair[1]);
}

TEST(Connection, PacketsSentWhileTheServiceResolvesLeaveFirstOnceItIsFound) {
    Harness harness;
    auto service = platform::NetService::create("local.", "_marlivenwt._tcp.", "PEER-ON-LOOPBACK");
    auto client = Connection::createWithNetService(service);
    auto delegate = std::make_shared<RecordingDelegate>();
    client->setDelegate(delegate);
    ASSERT_TRUE(client->connect()) << "resolution has begun";
    for (const char* text : {"one", "two", "three"}) client->sendNetworkPacket(bytes(text), PacketHeader{0, 0});
    EXPECT_GT(client->queuedBytes(), 0u);
    spin();
    EXPECT_FALSE(harness.serverSide) << "nothing connects before the service is found";
    platform::NetServiceTestAccess::resolve(*service, {"127.0.0.1", uint16_t(harness.port()), {127, 0, 0, 1}, {}});
    ASSERT_TRUE(runConnectionUntil([&] { return harness.serverDelegate->packets.size() == 3; }));
    client->sendNetworkPacket(bytes("four"), PacketHeader{0, 0});
    ASSERT_TRUE(runConnectionUntil([&] { return harness.serverDelegate->packets.size() == 4; }));
    std::vector<std::string> received;
    for (const auto& [header, payload] : harness.serverDelegate->packets) received.push_back(payload);
    EXPECT_EQ(received, (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(client->host(), "127.0.0.1");
    EXPECT_EQ(delegate->calls.front(), "ready");
}

class ConnectionResolve : public ::testing::Test {
protected:
    void SetUp() override { platform::Clock::useVirtual(); }
    void TearDown() override { platform::Clock::useReal(); }
};

TEST_F(ConnectionResolve, PacketsWaitingForTheServiceAreBounded) {
    auto connection = Connection::createWithNetService(platform::NetService::create("local.", "_marlivenwt._tcp.", "NOBODY-THERE"));
    testsupport::LogCapture log;
    ASSERT_TRUE(connection->connect());
    const platform::Data largest(PacketAssembler::kMaxPayloadLength, 0x55);
    for (int i = 0; i < 6; ++i) connection->sendNetworkPacket(largest, PacketHeader{0, 1});
    EXPECT_EQ(connection->queuedBytes(), Connection::kMaxQueuedBytes) << "four fit, two are dropped";
    EXPECT_TRUE(log.contains("packet of 1048576 bytes dropped"));
    connection->sendNetworkPacket(bytes("x"), PacketHeader{});
    EXPECT_EQ(connection->queuedBytes(), Connection::kMaxQueuedBytes);
    EXPECT_EQ(log.count(" dropped"), 1) << "one line for a run of drops";
    connection->close();
    EXPECT_EQ(connection->queuedBytes(), 0u);
}

// A peer that never reads makes every packet sent to it a drop: one line
// tells when a run of drops begins, the next one only after a packet fit.
TEST_F(ConnectionResolve, ARunOfDroppedPacketsIsLoggedOnce) {
    auto connection = Connection::createWithNetService(platform::NetService::create("local.", "_marlivenwt._tcp.", "NOBODY-THERE"));
    testsupport::LogCapture log;
    ASSERT_TRUE(connection->connect());
    const platform::Data largest(PacketAssembler::kMaxPayloadLength, 0x55);
    for (int i = 0; i < 3; ++i) connection->sendNetworkPacket(largest, PacketHeader{0, 1});
    // Room is left for the header of one more packet and 100 bytes under the largest payload.
    connection->sendNetworkPacket(platform::Data(PacketAssembler::kMaxPayloadLength - 100, 0x55), PacketHeader{0, 1});
    const struct {
        size_t payload;
        bool fits;
        int lines;
    } rows[] = {{PacketAssembler::kMaxPayloadLength, false, 1}, // the run begins
                {100 - PacketHeader::kWireSize + 1, false, 1},  // one byte over the room left
                {100 - PacketHeader::kWireSize, true, 1},       // exactly the room left: the run ends
                {1, false, 2},                                  // a new run
                {0, false, 2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.payload);
        const size_t before = connection->queuedBytes();
        connection->sendNetworkPacket(platform::Data(row.payload, 0x55), PacketHeader{0, 1});
        EXPECT_EQ(connection->queuedBytes(), row.fits ? before + PacketHeader::kWireSize + row.payload : before);
        EXPECT_EQ(log.count(" dropped"), row.lines);
    }
    connection->close();
}

TEST_F(ConnectionResolve, UnresolvableServiceFailsAfterFiveSeconds) {
    auto service = platform::NetService::create("local.", "_marlivenwt._tcp.", "NOBODY-THERE");
    auto connection = Connection::createWithNetService(service);
    auto delegate = std::make_shared<RecordingDelegate>();
    connection->setDelegate(delegate);
    ASSERT_TRUE(connection->connect());
    EXPECT_EQ(connection->service(), service);
    spin();
    platform::Clock::advance(4'900'000'000);
    spin();
    EXPECT_TRUE(delegate->calls.empty());
    platform::Clock::advance(100'000'000);
    ASSERT_TRUE(runConnectionUntil([&] { return !delegate->calls.empty(); }, 2.0));
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"attemptFailed"});
    EXPECT_EQ(connection->netService(), nullptr);
}

TEST(Connection, OwnerMayDropTheConnectionInsideAnyCallback) {
    Harness harness;
    std::shared_ptr<Connection> client = Connection::createWithHostAddress("127.0.0.1", harness.port());
    auto delegate = std::make_shared<RecordingDelegate>();
    // The delegate holds the only reference and lets go when the first packet arrives.
    delegate->onPacket = [&](const std::shared_ptr<Connection>&) { client.reset(); };
    client->setDelegate(delegate);
    std::weak_ptr<Connection> watch = client;
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(runConnectionUntil([&] { return harness.serverSide && harness.serverDelegate->has("ready"); }));
    harness.serverSide->sendNetworkPacket(bytes("one"), PacketHeader{});
    ASSERT_TRUE(runConnectionUntil([&] { return !client; }));
    // It lived until its callback returned, and is gone now.
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(delegate->packets.size(), 1u);
    // The server sees the end of the released connection.
    ASSERT_TRUE(runConnectionUntil([&] { return harness.serverDelegate->has("terminated"); }));
}

// A device that floods commands is cut off: up to kMaxCommandsPerSecond
// within a second are handed out, one more closes the connection (a
// termination, with its cause for the owner to log) before it is handed out. Rows one under, at
// and one over the bound in one burst, and a command one nanosecond before
// and exactly at the end of the second after a full one. Audio does not count.
TEST(Connection, APeerSendingTooManyCommandsWithinASecondIsCutOff) {
    struct VirtualTime {
        VirtualTime() { platform::Clock::useVirtual(); }
        ~VirtualTime() { platform::Clock::useReal(); }
    } virtualTime;
    const int bound = Connection::kMaxCommandsPerSecond;
    const auto framed = [](int32_t type, const std::string& payload) {
        const auto header = PacketHeader{uint32_t(payload.size()), type}.encode();
        return std::string(header.begin(), header.end()) + payload;
    };
    const struct {
        int burst;
        int64_t laterAfter; // then one more command this long after the burst (0: none)
        bool cut;
    } rows[] = {{bound - 1, 0, false},
                {bound, 0, false},
                {bound + 1, 0, true},
                {bound, platform::Clock::kNanosPerSecond - 1, true},
                {bound, platform::Clock::kNanosPerSecond, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.burst) + " then +" + std::to_string(row.laterAfter));
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        auto receiver = Connection::createWithNativeSocketHandle(pair[1]);
        auto delegate = std::make_shared<RecordingDelegate>();
        receiver->setDelegate(delegate);
        ASSERT_TRUE(receiver->connect());
        std::string burst = framed(PacketHeader::kAudio, std::string(200, 'a'));
        for (int i = 0; i < row.burst; ++i) burst += framed(PacketHeader::kCommand, "c" + std::to_string(i));
        ASSERT_EQ(::send(pair[0], burst.data(), burst.size(), MSG_NOSIGNAL), ssize_t(burst.size()));
        const size_t expected = 1 + size_t(std::min(row.burst, bound));
        runConnectionUntil([&] { return delegate->packets.size() >= expected || delegate->has("terminated"); });
        if (row.laterAfter > 0) {
            platform::Clock::advance(row.laterAfter);
            const std::string one = framed(PacketHeader::kCommand, "late");
            ASSERT_EQ(::send(pair[0], one.data(), one.size(), MSG_NOSIGNAL), ssize_t(one.size()));
            runConnectionUntil([&] { return delegate->packets.size() > expected || delegate->has("terminated"); });
        }
        spin();
        EXPECT_EQ(delegate->has("terminated"), row.cut);
        EXPECT_EQ(delegate->packets.size(), expected + (row.laterAfter > 0 && !row.cut ? 1 : 0));
        EXPECT_EQ(receiver->endCause(), row.cut ? "more than 50 commands within a second" : "")
            << "the owner logs the cause";
        receiver->close();
        ::close(pair[0]);
    }
}

// A peer that never reads: once packets have found its queue full for
// kMaxBlockedNanos (a nanosecond under it still open, at it ended), the
// connection ends as a terminated one, with the cause for its owner. While
// the queue is full for less, packets are only dropped.
TEST_F(ConnectionResolve, APeerThatStopsReadingIsDroppedAfterItsQueueStaysFull) {
    for (const int64_t blockedFor : {Connection::kMaxBlockedNanos - 1, Connection::kMaxBlockedNanos}) {
        SCOPED_TRACE(blockedFor);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
        auto sender = Connection::createWithNativeSocketHandle(pair[1]);
        auto delegate = std::make_shared<RecordingDelegate>();
        sender->setDelegate(delegate);
        ASSERT_TRUE(sender->connect());
        ASSERT_TRUE(runConnectionUntil([&] { return delegate->has("ready"); }));
        const platform::Data largest(PacketAssembler::kMaxPayloadLength, 0x55);
        size_t sent = 0;
        while (sender->queuedBytes() + PacketHeader::kWireSize + largest.size() <= Connection::kMaxQueuedBytes) {
            sender->sendNetworkPacket(largest, PacketHeader{0, 1});
            ASSERT_LT(++sent, 64u) << "the socket takes everything";
        }
        sender->sendNetworkPacket(largest, PacketHeader{0, 1}); // the first drop: the run begins
        platform::Clock::advance(blockedFor);
        sender->sendNetworkPacket(largest, PacketHeader{0, 1});
        const bool ends = blockedFor >= Connection::kMaxBlockedNanos;
        EXPECT_EQ(sender->isClosed(), ends);
        EXPECT_EQ(delegate->has("terminated"), ends);
        EXPECT_EQ(sender->endCause(), ends ? "the peer stopped reading: its queue was full for 5 seconds" : "");
        sender->close();
        ::close(pair[0]);
    }
}

// The slack a full queue leaves takes small packets (a ping, a command)
// while every voice packet is dropped: a peer that reads nothing at all has
// stopped reading all the same. The small packets that fit do not restart
// its time; a queue that drains to half does.
TEST_F(ConnectionResolve, SmallPacketsThatStillFitDoNotKeepAPeerThatReadsNothing) {
    for (const bool drains : {false, true}) {
        for (const int64_t blockedFor : {Connection::kMaxBlockedNanos - 1, Connection::kMaxBlockedNanos}) {
            SCOPED_TRACE(std::string(drains ? "the peer drains half the queue" : "the peer reads nothing") + ", " +
                         std::to_string(blockedFor));
            int pair[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
            auto sender = Connection::createWithNativeSocketHandle(pair[1]);
            auto delegate = std::make_shared<RecordingDelegate>();
            sender->setDelegate(delegate);
            ASSERT_TRUE(sender->connect());
            ASSERT_TRUE(runConnectionUntil([&] { return delegate->has("ready"); }));
            const platform::Data largest(PacketAssembler::kMaxPayloadLength, 0x55);
            const auto fill = [&] {
                while (sender->queuedBytes() + PacketHeader::kWireSize + largest.size() <= Connection::kMaxQueuedBytes)
                    sender->sendNetworkPacket(largest, PacketHeader{0, 1});
                sender->sendNetworkPacket(largest, PacketHeader{0, 1}); // dropped
            };
            fill(); // the run begins
            if (drains) {
                std::vector<uint8_t> sink(64 * 1024);
                ASSERT_TRUE(runConnectionUntil([&] {
                    while (::read(pair[0], sink.data(), sink.size()) > 0) {}
                    return sender->queuedBytes() <= Connection::kMaxQueuedBytes / 2;
                }));
            }
            const size_t before = sender->queuedBytes();
            sender->sendNetworkPacket(platform::Data(100, 0x11), PacketHeader{0, 1});
            if (!drains) {
                ASSERT_EQ(sender->queuedBytes(), before + PacketHeader::kWireSize + 100) << "a small packet fits";
            }
            platform::Clock::advance(blockedFor);
            if (drains) fill(); // a new run begins, and is given its full time
            sender->sendNetworkPacket(largest, PacketHeader{0, 1});
            const bool ends = !drains && blockedFor >= Connection::kMaxBlockedNanos;
            EXPECT_EQ(sender->isClosed(), ends);
            EXPECT_EQ(sender->endCause(), ends ? "the peer stopped reading: its queue was full for 5 seconds" : "");
            sender->close();
            ::close(pair[0]);
        }
    }
}
