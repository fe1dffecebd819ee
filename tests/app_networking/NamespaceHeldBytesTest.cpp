// What peers' unfinished packets hold is bounded for the whole process, in
// bytes: real sockets on loopback, inside the private namespace made by
// netns-run.sh (each case in a process of its own, so the process's budget
// starts empty).
#include "platform_net/NetworkIsolation.h"

#include "app/networking/Connection.h"
#include "app/networking/HeldBytesBudget.h"
#include "platform/net/ListeningSocket.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using platform::RunLoop;

namespace {

constexpr size_t kMiB = 1u << 20;

class CountingDelegate : public ConnectionDelegate {
public:
    int packets = 0;
    int terminated = 0;
    void connectionAttemptFailed(const std::shared_ptr<Connection>&) override { ++terminated; }
    void connectionTerminated(const std::shared_ptr<Connection>&) override { ++terminated; }
    void connectionReadyForSendAndReceive(const std::shared_ptr<Connection>&) override {}
    void receivedNetworkPacket(const platform::Data&, PacketHeader, const std::shared_ptr<Connection>&) override {
        ++packets;
    }
};

bool runUntil(const std::function<bool()>& condition, double seconds = 10.0) {
    return RunLoop::current()->runUntil(condition, seconds);
}

size_t held() { return HeldBytesBudget::peers().held(); }

// A device on the other end: a raw socket writing whatever it is told, and
// this process's connection on the accepted side.
struct RawDevice {
    int socket = -1;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();

    ~RawDevice() {
        if (socket >= 0) ::close(socket);
        if (connection) connection->close();
    }
    // Writes all of `bytes`, letting this side's run loop read meanwhile.
    void send(const std::string& bytes) const {
        size_t sent = 0;
        ASSERT_TRUE(runUntil([&] {
            const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
            return sent == bytes.size();
        }));
    }
    // The header of a packet of `length` bytes and the first `first` bytes of it.
    void begin(uint32_t length, size_t first = 16) const {
        const auto header = PacketHeader{length, PacketHeader::kAudio}.encode();
        send(std::string(header.begin(), header.end()) + std::string(first, 'p'));
    }
    void whole(uint32_t length) const {
        begin(length, length);
    }
};

// Accepts the peers' connections on 127.0.0.1.
struct Listener {
    std::shared_ptr<platform::ListeningSocket> socket;
    std::vector<std::shared_ptr<Connection>> accepted;

    Listener() {
        socket = platform::ListeningSocket::create([this](int fd) {
            accepted.push_back(Connection::createWithNativeSocketHandle(fd));
        });
        socket->setReuseAddress(true);
        EXPECT_TRUE(socket->bindAny(0));
        socket->scheduleInRunLoop(RunLoop::current(), RunLoop::kCommonModes);
    }
    ~Listener() { socket->invalidate(); }

    std::unique_ptr<RawDevice> connect() {
        auto peer = std::make_unique<RawDevice>();
        peer->socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(socket->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(peer->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const size_t before = accepted.size();
        EXPECT_TRUE(runUntil([&] { return accepted.size() > before; }));
        peer->connection = accepted.back();
        peer->connection->setDelegate(peer->delegate);
        EXPECT_TRUE(peer->connection->connect());
        return peer;
    }
};

} // namespace

// Eight peers hold all but 100 KiB of the budget with packets they never
// finish; a ninth announces 100 KiB less one, 100 KiB, or 100 KiB and one.
// Up to the budget it is held; past it, that peer alone is dropped, for a
// cause its owner logs, while a live device sending real packets keeps
// working beside them. Everything taken is given back as the peers go.
TEST(NamespaceHeldBytes, APeerPastTheProcessBudgetIsDroppedAndALiveOneKeepsWorking) {
    if (!testing_support::inPrivateNetworkNamespace()) GTEST_SKIP();
    struct Row {
        const char* name;
        long fromBudget; // where the ninth packet takes what is held, against the budget
        bool dropped;
    };
    const size_t left = 100 * 1024;
    for (const Row row : {Row{"one under", -1, false}, Row{"at", 0, false}, Row{"one over", 1, true}}) {
        SCOPED_TRACE(row.name);
        Listener listener;
        auto live = listener.connect();
        std::vector<std::unique_ptr<RawDevice>> holders;
        for (int i = 0; i < 8; ++i) {
            holders.push_back(listener.connect());
            holders.back()->begin(uint32_t(i < 7 ? kMiB : kMiB - left));
        }
        ASSERT_TRUE(runUntil([&] { return held() == HeldBytesBudget::kPeersLimit - left; })) << held();

        auto ninth = listener.connect();
        ninth->begin(uint32_t(long(left) + row.fromBudget));
        if (row.dropped) {
            ASSERT_TRUE(runUntil([&] { return ninth->delegate->terminated == 1; }));
            EXPECT_TRUE(ninth->connection->isClosed());
            EXPECT_NE(ninth->connection->endCause().find("unfinished packets"), std::string::npos)
                << ninth->connection->endCause();
            EXPECT_EQ(held(), HeldBytesBudget::kPeersLimit - left) << "the dropped peer holds nothing";
        } else {
            ASSERT_TRUE(runUntil([&] { return held() == size_t(long(HeldBytesBudget::kPeersLimit) + row.fromBudget); }));
            EXPECT_EQ(ninth->delegate->terminated, 0);
        }

        // A device sending what devices send (a second of audio at a time) is not held back by them.
        for (int i = 0; i < 5; ++i) live->whole(8000);
        ASSERT_TRUE(runUntil([&] { return live->delegate->packets == 5; }));
        EXPECT_EQ(live->delegate->terminated, 0);
        for (const auto& holder : holders) EXPECT_EQ(holder->delegate->terminated, 0);

        // The holders leave mid-packet: what they held is given back.
        holders.clear();
        ninth.reset();
        ASSERT_TRUE(runUntil([&] { return held() == 0; })) << held();
    }
}

// A packet's bytes are held until it is handed out, and no longer: its peer
// finishing it, its peer leaving, or this side closing gives them back, and a
// packet that did not fit before fits then.
TEST(NamespaceHeldBytes, WhatAPacketHoldsIsGivenBackOnEveryEnd) {
    if (!testing_support::inPrivateNetworkNamespace()) GTEST_SKIP();
    Listener listener;
    std::vector<std::unique_ptr<RawDevice>> holders;
    for (int i = 0; i < 8; ++i) {
        holders.push_back(listener.connect());
        holders.back()->begin(uint32_t(kMiB));
    }
    ASSERT_TRUE(runUntil([&] { return held() == HeldBytesBudget::kPeersLimit; }));

    // Finished: handed out whole, and its bytes are free for another peer's packet.
    holders[0]->send(std::string(kMiB - 16, 'p'));
    ASSERT_TRUE(runUntil([&] { return holders[0]->delegate->packets == 1; }));
    EXPECT_EQ(held(), HeldBytesBudget::kPeersLimit - kMiB);
    auto next = listener.connect();
    next->begin(uint32_t(kMiB));
    ASSERT_TRUE(runUntil([&] { return held() == HeldBytesBudget::kPeersLimit; }));
    EXPECT_EQ(next->delegate->terminated, 0);

    // The peer leaves mid-packet.
    ::close(holders[1]->socket);
    holders[1]->socket = -1;
    ASSERT_TRUE(runUntil([&] { return holders[1]->delegate->terminated == 1; }));
    EXPECT_EQ(held(), HeldBytesBudget::kPeersLimit - kMiB);

    // This side closes mid-packet, and a connection released unclosed.
    holders[2]->connection->close();
    EXPECT_EQ(held(), HeldBytesBudget::kPeersLimit - 2 * kMiB);
    std::erase(listener.accepted, holders[3]->connection);
    holders[3]->connection.reset();
    EXPECT_EQ(held(), HeldBytesBudget::kPeersLimit - 3 * kMiB);
}
