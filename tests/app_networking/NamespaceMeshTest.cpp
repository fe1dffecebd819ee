// Two network managers in one process form the mesh over real multicast DNS
// and TCP on loopback, inside the private namespace made by netns-run.sh.
#include "platform_net/NetworkIsolation.h"

#include "app/networking/LocalPeer.h"
#include "app/networking/NetworkManager.h"
#include "app/networking/RemotePeer.h"
#include "app/networking/Server.h"
#include "platform/foundation/UUID.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
