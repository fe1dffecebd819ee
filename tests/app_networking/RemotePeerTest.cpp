// An outgoing connection counts only once the device dialed greets back as
// itself: what each first answer does to it, and what is handed on after.
#include "app/networking/CommandArchive.h"
#include "app/networking/Connection.h"
#include "app/networking/MeshGreeting.h"
#include "app/networking/RemotePeer.h"
#include "platform/net/NetService.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Reports : PeerDelegate {
    std::vector<std::string> forwarded; // the sender of each packet handed on
    std::vector<std::string> terminated;
    int greeted = 0;
    void peerReceivedNetworkPacket(const platform::Data&, PacketHeader, const std::string& sender) override {
        forwarded.push_back(sender);
    }
    void peerTerminated(const std::shared_ptr<Peer>&, const std::string& reason) override { terminated.push_back(reason); }
    void peerReachedAwaitingGreeting(const std::shared_ptr<Peer>&) override {}
    void newPeerConnectedAndReadyForSendAndReceive() override { ++greeted; }
};

std::shared_ptr<RemotePeer> dialing(const std::string& dialed, const std::shared_ptr<Reports>& reports) {
    auto peer = RemotePeer::createWithNetService(platform::NetService::create("local.", "_test._tcp.", dialed));
    peer->setDelegate(reports);
    peer->greet("SELF", dialed);
    return peer;
}

} // namespace

// The first answer decides: only a greeting from the device dialed makes the
// connection; a greeting from another device, from this one, or anything
// else ends it with the reason naming it, and nothing is handed on.
TEST(RemotePeer, OnlyTheDeviceDialedGreetingBackMakesTheConnection) {
    const struct {
        const char* name;
        platform::Data first;
        std::optional<std::string> refusal; // nothing: greeted
    } rows[] = {
        {"the device dialed", *networking::greetingPacket({"FRIEND", "SELF"}), std::nullopt},
        {"another device", *networking::greetingPacket({"OTHER", "SELF"}), "it greeted as another device than the one dialed"},
        {"this device", *networking::greetingPacket({"SELF", "SELF"}), "it is this device"},
        {"a session command", *networking::archiveCommand(platform::Value::makeDictionary(
                                  {{networking::kCommandKey, "CMD_HANDSHAKE"}, {networking::kFromKey, "FRIEND"}})),
         "it sent something else before greeting"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto reports = std::make_shared<Reports>();
        const auto peer = dialing("FRIEND", reports);
        peer->receivedNetworkPacket(row.first, PacketHeader{0, PacketHeader::kCommand}, peer->connection());
        EXPECT_EQ(peer->isGreeted(), !row.refusal);
        EXPECT_EQ(reports->greeted, row.refusal ? 0 : 1);
        if (row.refusal) {
            ASSERT_EQ(reports->terminated.size(), 1u);
            EXPECT_EQ(reports->terminated.front(), std::string(RemotePeer::kNotTheDialedDeviceReason) + ": " + *row.refusal);
        } else {
            EXPECT_TRUE(reports->terminated.empty());
        }
        EXPECT_TRUE(reports->forwarded.empty()) << "the greeting goes no further";
    }
}

// Once greeted, packets are handed on as the device dialed's; a liveness
// check (a ping) is answered by the connection itself and handed on to nobody.
TEST(RemotePeer, APingIsAnsweredHereAndGoesNoFurther) {
    auto reports = std::make_shared<Reports>();
    const auto peer = dialing("FRIEND", reports);
    peer->receivedNetworkPacket(*networking::greetingPacket({"FRIEND", "SELF"}), PacketHeader{0, PacketHeader::kCommand},
                                peer->connection());
    ASSERT_TRUE(peer->isGreeted());
    peer->receivedNetworkPacket(*networking::livenessPacket(networking::kPingCommand, "FRIEND"),
                                PacketHeader{0, PacketHeader::kCommand}, peer->connection());
    EXPECT_TRUE(reports->forwarded.empty());
    peer->receivedNetworkPacket(platform::Data(8, 0), PacketHeader{0, PacketHeader::kAudio}, peer->connection());
    EXPECT_EQ(reports->forwarded, std::vector<std::string>{"FRIEND"});
    EXPECT_TRUE(reports->terminated.empty());
}

// A liveness check asks whether the device is there; one pong waiting to
// leave answers every check that comes before it has left. So a peer that
// pings as fast as it may and reads nothing makes this device hold one pong,
// not a queue of them. Rows: one, two and a thousand pings while nothing
// leaves (the connection is not open yet).
TEST(RemotePeer, PingsBeforeThePongHasLeftQueueOnePong) {
    size_t oneQueued = 0;
    for (const int pings : {1, 2, 1000}) {
        SCOPED_TRACE(pings);
        auto reports = std::make_shared<Reports>();
        const auto peer = dialing("FRIEND", reports);
        peer->receivedNetworkPacket(*networking::greetingPacket({"FRIEND", "SELF"}),
                                    PacketHeader{0, PacketHeader::kCommand}, peer->connection());
        ASSERT_TRUE(peer->isGreeted());
        const size_t greeting = peer->connection()->queuedBytes();
        for (int i = 0; i < pings; ++i)
            peer->receivedNetworkPacket(*networking::livenessPacket(networking::kPingCommand, "FRIEND"),
                                        PacketHeader{0, PacketHeader::kCommand}, peer->connection());
        const size_t pong = peer->connection()->queuedBytes() - greeting;
        EXPECT_GT(pong, PacketHeader::kWireSize);
        if (pings == 1) oneQueued = pong;
        EXPECT_EQ(pong, oneQueued);
    }
}
