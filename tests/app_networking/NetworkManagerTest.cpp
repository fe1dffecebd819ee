#include "platform_net/NetworkIsolation.h"

#include "app/networking/CommandArchive.h"
#include "app/networking/Connection.h"
#include "app/networking/ConnectionScheduler.h"
#include "app/networking/LocalPeer.h"
#include "app/networking/NetworkConfig.h"
#include "platform/foundation/Log.h"
#include "app/networking/NetworkManager.h"
#include "app/networking/RemotePeer.h"
#include "app/networking/Server.h"
#include "app/networking/ServerBrowser.h"
#include "platform/foundation/Clock.h"
#include "platform/net/NetService.h"
#include "support/LogCapture.h"
#include "support/OtherThread.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using platform::Data;
using platform::Value;

namespace {

class NetworkManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = NetworkManager::create();
        manager->OnRemoteAudioDataBuffering = [this] { events.push_back("buffering"); };
        manager->OnRemoteAudioDataReadyForPlayback = [this] { events.push_back("ready"); };
        manager->OnRemoteCommandReceived = [this](const Value& command) { commands.push_back(command); };
        manager->OnRemotePeerTerminated = [this](const std::string& name) { events.push_back("terminated " + name); };
    }
    // A packet from a connection whose device greeted as `sender`.
    void receive(int32_t type, const Data& payload, const std::string& sender = "A-NAME") {
        manager->peerReceivedNetworkPacket(payload, PacketHeader{uint32_t(payload.size()), type}, sender);
    }

    testsupport::LogCapture log;
    std::shared_ptr<NetworkManager> manager;
    std::vector<std::string> events;
    std::vector<Value> commands;
};

} // namespace

TEST_F(NetworkManagerTest, SetsTheServiceTypeAndDomain) {
    EXPECT_EQ(NetworkConfig::shared().domain(), "local.");
    EXPECT_EQ(NetworkConfig::shared().type(), "_marlivenwt._tcp.");
}

TEST_F(NetworkManagerTest, AudioThresholdIsDecidedBeforeTheAppend) {
    struct Case {
        size_t size;
        const char* event;
        size_t bufferedAfter;
    };
    const std::vector<Case> cases = {
        {4000, "buffering", 4000}, // empty buffer
        {2, "buffering", 4002},    // exactly 4000 before: still buffering
        {8000, "ready", 12002},    // 4002 before
        {3, nullptr, 12002},       // odd length: not whole samples, dropped
    };
    for (const auto& c : cases) {
        events.clear();
        receive(1, Data(c.size, 0x11));
        if (c.event) EXPECT_EQ(events, std::vector<std::string>{c.event}) << c.size;
        else EXPECT_TRUE(events.empty()) << c.size;
        EXPECT_EQ(manager->receivedAudioBuffer()->size(), c.bufferedAfter) << c.size;
    }
    EXPECT_TRUE(log.contains("dropping audio packets of odd length: 3 bytes"));
}

TEST_F(NetworkManagerTest, UnbuffersInSlicesAndReportsEmptiness) {
    EXPECT_FALSE(manager->unBufferAudioDataWithMaxLength(2000));
    EXPECT_TRUE(log.contains("received audio buffer is empty, will return nil"));
    Data audio(1500);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = uint8_t(i);
    receive(1, audio);
    receive(1, Data(1000, 7));
    const auto first = manager->unBufferAudioDataWithMaxLength(2000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 2000u);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), first->begin()));
    const auto second = manager->unBufferAudioDataWithMaxLength(2000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), 500u);
    EXPECT_FALSE(manager->unBufferAudioDataWithMaxLength(2000));

    receive(1, Data(100, 1));
    manager->cleanBuffer();
    EXPECT_TRUE(manager->receivedAudioBuffer()->empty());
}

TEST_F(NetworkManagerTest, HoldsAtMostAMinuteOfAudioDroppingTheOldest) {
    // A peer that floods audio: a packet numbered by its first sample's byte.
    constexpr size_t kPacket = 8000;
    const size_t packets = NetworkManager::kMaxBufferedAudioBytes / kPacket + 5;
    for (size_t i = 0; i < packets; ++i) receive(1, Data(kPacket, uint8_t(i)));
    const auto& buffer = *manager->receivedAudioBuffer();
    ASSERT_EQ(buffer.size(), NetworkManager::kMaxBufferedAudioBytes);
    EXPECT_EQ(buffer.front(), uint8_t(5)) << "the five oldest packets went";
    EXPECT_EQ(buffer.back(), uint8_t(packets - 1)) << "the newest is kept";
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("dropping the oldest") != std::string::npos; }),
              1)
        << "one line per overflow, not one per packet";

    // A single packet larger than the bound keeps only its newest part.
    manager->cleanBuffer();
    Data huge(NetworkManager::kMaxBufferedAudioBytes + 6);
    for (size_t i = 0; i < huge.size(); ++i) huge[i] = uint8_t(i / 2);
    receive(1, huge);
    ASSERT_EQ(manager->receivedAudioBuffer()->size(), NetworkManager::kMaxBufferedAudioBytes);
    EXPECT_EQ(manager->receivedAudioBuffer()->front(), uint8_t(3));
}

TEST_F(NetworkManagerTest, CommandsReachTheBlockAndBadPayloadsAreDropped) {
    const Value good = Value::makeDictionary(
        {{"commandKey", "CMD_HANDSHAKE"}, {"fromKey", "A-NAME"}, {"payloadKey", Value::makeDictionary({{"channel", 1}})}});
    receive(0, *networking::archiveCommand(good));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], good);

    struct Case {
        const char* name;
        Data payload;
    };
    const std::vector<Case> bad = {
        {"empty", {}},
        {"garbage", Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'}},
        {"truncated archive", [&] { auto d = *networking::archiveCommand(good); d.resize(d.size() / 2); return d; }()},
        {"a string, not a dictionary", *networking::archiveCommand(Value::makeArray({"x"}))},
        {"no command name", *networking::archiveCommand(Value::makeDictionary({{"fromKey", "A"}}))},
        {"sender not a string", *networking::archiveCommand(Value::makeDictionary({{"commandKey", "CMD"}, {"fromKey", 5}}))},
    };
    for (const auto& c : bad) receive(0, c.payload);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_TRUE(log.contains("ignoring a command"));

    // A device is who its greeting says: a command signed with another name
    // than its connection greeted as is dropped.
    receive(0, *networking::archiveCommand(good), "B-NAME");
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_TRUE(log.contains("ignoring a command signed with another name than its connection greeted as: B-NAME"));

    receive(2, Data{1, 2, 3, 4}); // unknown type: ignored
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(commands.size(), 1u);
}

TEST_F(NetworkManagerTest, CommandsBeforePublicationAreDropped) {
    manager->broadcastCommand("CMD_PEER_CHANNEL_UPDATED", Value::makeDictionary({{"channel", 1}}));
    manager->broadcastCommand("CMD_HANDSHAKE", Value(""), {"SOMEONE"});
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("not ready for broadcasting yet: \npayload = ") != std::string::npos; }),
              2);
}

TEST_F(NetworkManagerTest, ConnectsOncePerOtherDeviceAndForgetsItWhenTheConnectionFails) {
    struct VirtualTime {
        VirtualTime() { platform::Clock::useVirtual(); }
        ~VirtualTime() { platform::Clock::useReal(); }
    } virtualTime;
    std::vector<std::string> logged;
    manager->OnNetworkLogMessage = [&](const std::string& line) { logged.push_back(line); };
    manager->OnRemotePeerConnectionWillStart = [&](const std::string& name) { events.push_back("will start " + name); };
    manager->startServer();
    // The publication is still under way: its name is this device all the same.
    const std::string own = manager->local()->server()->netService()->name();
    manager->startBrowser();
    auto netBrowser = platform::NetServiceBrowser::create();
    auto found = [&](const std::string& name, bool moreComing) {
        manager->browser()->netServiceBrowserDidFindService(*netBrowser, platform::NetService::create("local.", "_marlivenwt._tcp.", name), moreComing);
    };
    found(own, true);
    found("PEER-B", false);
    found("PEER-B", false); // reported again: no second connection
    EXPECT_EQ(events, std::vector<std::string>{"will start PEER-B"});
    EXPECT_EQ(manager->remotePeerDict().size(), 1u);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "connecting to: PEER-B"), 1);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "peer found in network: PEER-B"), 1) << "once, when it is new";

    // Nobody answers for PEER-B: after the attempt's time-out it ends and the name is released.
    auto loop = platform::RunLoop::current();
    loop->runUntil([] { return false; }, 0.05);
    platform::Clock::advance(ConnectionScheduler::kAttemptTimeout - 1);
    loop->runUntil([] { return false; }, 0.05);
    EXPECT_EQ(events.size(), 1u) << "a nanosecond under the time-out";
    platform::Clock::advance(1);
    loop->runUntil([&] { return events.size() == 2; }, 2.0);
    EXPECT_EQ(events, (std::vector<std::string>{"will start PEER-B", "terminated PEER-B"}));
    EXPECT_TRUE(manager->remotePeerDict().empty());
    EXPECT_TRUE(log.contains("remote peer terminated"));

    // The owner may release the manager from inside one of its blocks.
    manager = NetworkManager::create();
    manager->startServer();
    manager->startBrowser();
    manager->OnRemotePeerTerminated = [&](const std::string&) { manager.reset(); };
    found("PEER-C", false);
    loop->runUntil([] { return false; }, 0.05);
    platform::Clock::advance(ConnectionScheduler::kAttemptTimeout);
    EXPECT_TRUE(loop->runUntil([&] { return !manager; }, 2.0));
}

// A network listing thousands of devices (a hostile host announcing fake
// ones) gets one log line saying so, not lines per device and attempt; rows
// one under, at and one over kQuietListSize. Whatever is listed, at most
// kMaxInFlight attempts run at once, and attempts that time out make room
// for the next ones without a line each.
TEST_F(NetworkManagerTest, ACrowdedNetworkIsLoggedOnceAndAttemptsAreCapped) {
    struct VirtualTime {
        VirtualTime() { platform::Clock::useVirtual(); }
        ~VirtualTime() { platform::Clock::useReal(); }
    } virtualTime;
    const size_t quiet = NetworkManager::kQuietListSize;
    const size_t cap = ConnectionScheduler::kMaxInFlight;
    auto netBrowser = platform::NetServiceBrowser::create();
    for (const size_t devices : {quiet - 1, quiet, quiet + 1, size_t(10000)}) {
        SCOPED_TRACE(devices);
        auto mesh = NetworkManager::create();
        std::vector<std::string> logged;
        mesh->OnNetworkLogMessage = [&](const std::string& line) { logged.push_back(line); };
        log.clear();
        mesh->startServer();
        mesh->startBrowser();
        std::vector<std::shared_ptr<platform::NetService>> services;
        for (size_t i = 0; i < devices; ++i)
            services.push_back(platform::NetService::create("local.", "_marlivenwt._tcp.", "Fake" + std::to_string(i)));
        for (size_t i = 0; i < devices; ++i)
            mesh->browser()->netServiceBrowserDidFindService(*netBrowser, services[i], i + 1 < devices);
        const auto count = [&](const std::string& prefix) {
            return size_t(std::count_if(logged.begin(), logged.end(),
                                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
        };
        const bool crowded = devices > quiet;
        EXPECT_EQ(count("peer found in network: "), crowded ? 1u : devices) << "crowded: the first device of the host";
        EXPECT_EQ(count("connecting to: "), crowded ? 0u : cap);
        EXPECT_EQ(log.count("no line per device from now on"), crowded ? 1 : 0);
        EXPECT_EQ(mesh->crowded(), crowded);
        EXPECT_EQ(mesh->remotePeerDict().size(), cap);

        // Nobody answers: the attempts time out, each with a line only while
        // the network is not crowded. (Without a network here this device's
        // publication fails meanwhile: with no name to greet as, it starts no
        // more attempts.)
        auto loop = platform::RunLoop::current();
        loop->runUntil([] { return false; }, 0.02);
        platform::Clock::advance(ConnectionScheduler::kAttemptTimeout);
        loop->runUntil([] { return false; }, 0.02);
        EXPECT_EQ(mesh->scheduler().inFlight(), 0u);
        EXPECT_EQ(count("giving up on connecting to "), crowded ? 0u : cap);
        EXPECT_EQ(log.count("remote peer terminated"), crowded ? 0 : int(cap));

        // The crowd leaves: one line says so.
        for (size_t i = 0; i < devices; ++i)
            mesh->browser()->netServiceBrowserDidRemoveService(*netBrowser, services[i], i + 1 < devices);
        EXPECT_EQ(log.count("devices again: one line per device"), crowded ? 1 : 0);
        EXPECT_FALSE(mesh->crowded());
        EXPECT_EQ(mesh->scheduler().listedCount(), 0u);
    }
}

// The address that announced each device reaches the scheduler: with the
// places held by hanging attempts to one host's fake devices and that host
// announcing more after the friend, the friend's own host, newly seen, has a
// place at once: one of the flood's hanging attempts ends for it.
TEST_F(NetworkManagerTest, AFriendAnnouncedByItsOwnHostGetsAPlaceAmongAFloodingHostsFakes) {
    struct VirtualTime {
        VirtualTime() { platform::Clock::useVirtual(); }
        ~VirtualTime() { platform::Clock::useReal(); }
    } virtualTime;
    const platform::mdns::Ipv4 floodingHost{10, 0, 0, 9};
    auto netBrowser = platform::NetServiceBrowser::create();
    auto mesh = NetworkManager::create();
    std::vector<std::string> logged;
    mesh->OnNetworkLogMessage = [&](const std::string& line) { logged.push_back(line); };
    mesh->startServer();
    mesh->startBrowser();
    std::vector<std::shared_ptr<platform::NetService>> batch;
    const auto found = [&](const std::string& name, const platform::mdns::Ipv4& announcer) {
        batch.push_back(platform::NetService::createFound("local.", "_marlivenwt._tcp.", name, announcer));
    };
    const auto deliver = [&] {
        for (size_t i = 0; i < batch.size(); ++i)
            mesh->browser()->netServiceBrowserDidFindService(*netBrowser, batch[i], i + 1 < batch.size());
        batch.clear();
    };
    for (int i = 0; i < 1000; ++i) found("Fake" + std::to_string(i), floodingHost);
    deliver();
    ASSERT_EQ(mesh->scheduler().inFlight(), ConnectionScheduler::kMaxInFlight);

    auto loop = platform::RunLoop::current();
    platform::Clock::advance(ConnectionScheduler::kSecond / 2);
    found("Friend", {10, 0, 0, 7});
    for (int i = 1000; i < 1100; ++i) found("Fake" + std::to_string(i), floodingHost);
    deliver();
    EXPECT_EQ(mesh->remotePeerDict().count("Friend"), 1u) << "in the batch that listed it";
    EXPECT_EQ(mesh->remotePeerDict().size(), ConnectionScheduler::kMaxInFlight);
    EXPECT_EQ(mesh->scheduler().inFlight(), ConnectionScheduler::kMaxInFlight);
    loop->runUntil([] { return false; }, 0.02);
    EXPECT_EQ(mesh->remotePeerDict().count("Friend"), 1u);

    // The crowd has no line per device, but the first device of each host has one.
    const auto newHostLines = [&](const std::string& name) {
        return std::count(logged.begin(), logged.end(), "peer found in network: " + name + " (the first device of a host not seen before)");
    };
    EXPECT_EQ(newHostLines("Friend"), 1);
    EXPECT_EQ(newHostLines("Fake0"), 1) << "the flooding host's first device";
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const std::string& l) { return l.find("Fake") != std::string::npos; }), 1);
}

// While the network is crowded, the first device of each host has a line,
// up to kQuietListSize of them (the crowd's own host among them): rows one
// under, at and over.
TEST_F(NetworkManagerTest, NewHostsOnACrowdedNetworkHaveBoundedLines) {
    const size_t quiet = NetworkManager::kQuietListSize;
    auto netBrowser = platform::NetServiceBrowser::create();
    for (const size_t hosts : {quiet - 1, quiet, quiet + 1}) {
        SCOPED_TRACE(hosts);
        auto mesh = NetworkManager::create();
        size_t lines = 0;
        mesh->OnNetworkLogMessage = [&](const std::string& line) { lines += line.find("a host not seen before") != std::string::npos; };
        mesh->startServer();
        mesh->startBrowser();
        std::vector<std::shared_ptr<platform::NetService>> crowd;
        for (size_t i = 0; i <= quiet; ++i)
            crowd.push_back(platform::NetService::createFound("local.", "_marlivenwt._tcp.", "Crowd" + std::to_string(i), {10, 0, 0, 9}));
        for (size_t i = 0; i < crowd.size(); ++i)
            mesh->browser()->netServiceBrowserDidFindService(*netBrowser, crowd[i], i + 1 < crowd.size());
        for (size_t i = 0; i + 1 < hosts; ++i)
            mesh->browser()->netServiceBrowserDidFindService(
                *netBrowser, platform::NetService::createFound("local.", "_marlivenwt._tcp.", "Host" + std::to_string(i), {10, 0, 1, uint8_t(i + 1)}), false);
        EXPECT_EQ(lines, std::min(hosts, quiet));
    }
}

#if WT_SEQUENCE_CHECKS
// Its entry points, and the packets its peers report, come on the main thread only.
TEST_F(NetworkManagerTest, ACallFromAnotherThreadAbortsNamingTheManager) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(testing_support::callFromWorker([&] { manager->cleanBuffer(); }),
                 "NetworkManager::cleanBuffer called on thread 'worker' \\(tid [0-9]+\\) but NetworkManager belongs "
                 "to thread '[^']+' \\(tid [0-9]+, the main thread\\)");
    EXPECT_DEATH(testing_support::callFromWorker([&] { receive(1, Data()); }),
                 "NetworkManager::peerReceivedNetworkPacket called on thread 'worker'");
}
#endif
