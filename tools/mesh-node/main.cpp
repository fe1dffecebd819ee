// mesh-node: joins the walkie-talkie mesh without a screen and logs what
// happens: its own publication, the devices it finds, connections, and every
// packet it receives. With --talk it also sends a second of silence-free test
// audio each second to every connected device that has sent it a command, so
// the audio path can be watched.
//
//   mesh-node --interfaces lo [--seconds N] [--talk]
//
// Discovery uses multicast on the chosen interfaces only; to watch nodes on one
// machine without touching the network, run them in a private namespace
// (demo.sh does that).

#include "app/networking/LocalPeer.h"
#include "app/networking/NetworkManager.h"
#include "app/networking/RemotePeer.h"
#include "app/networking/Server.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/net/MulticastDnsHost.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/resource.h>
#include <vector>
#include <unistd.h>

namespace {

// Names heard from are pruned to those still connected past this many.
constexpr size_t kMaxHeardRemembered = 256;

std::atomic<bool> stopRequested{false};
const int64_t startedAt = platform::Clock::monotonicNanos();

// Each line with the seconds since the node started, so that a scenario can
// read when something happened.
void say(const std::string& line) {
    const double elapsed = double(platform::Clock::monotonicNanos() - startedAt) / 1e9;
    std::printf("[%d +%.3fs] %s\n", int(::getpid()), elapsed, line.c_str());
    std::fflush(stdout);
}

// The processor time the node used, for a scenario to compare with its length.
std::string cpuUsed() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    char text[96];
    std::snprintf(text, sizeof text, "cpu used: %.2f s user, %.2f s system", seconds(usage.ru_utime),
                  seconds(usage.ru_stime));
    return text;
}

struct Options {
    std::string interfaces;
    double seconds = 0; // 0: until interrupted
    bool talk = false;
};

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--interfaces" && i + 1 < argc) options.interfaces = argv[++i];
        else if (arg == "--seconds" && i + 1 < argc) options.seconds = std::atof(argv[++i]);
        else if (arg == "--talk") options.talk = true;
        else return false;
    }
    if (options.interfaces.empty()) {
        const char* fromEnvironment = std::getenv(platform::MulticastDnsHost::kInterfacesVariable);
        if (fromEnvironment) options.interfaces = fromEnvironment;
    }
    return !options.interfaces.empty();
}

// One second of a 440 Hz tone at 4000 Hz, 16-bit little-endian mono: one talk packet.
platform::Data testAudio() {
    platform::Data audio(8000);
    for (size_t i = 0; i < audio.size() / 2; ++i) {
        const auto sample = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 4000));
        audio[2 * i] = uint8_t(sample & 0xFF);
        audio[2 * i + 1] = uint8_t((sample >> 8) & 0xFF);
    }
    return audio;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: mesh-node --interfaces LIST [--seconds N] [--talk]\n"
                     "  LIST: comma-separated interface names (or set %s).\n"
                     "  To stay on this machine, run inside a private network namespace with \"lo\" (see demo.sh).\n",
                     platform::MulticastDnsHost::kInterfacesVariable);
        return 2;
    }
    ::setenv(platform::MulticastDnsHost::kInterfacesVariable, options.interfaces.c_str(), 1);
    std::signal(SIGINT, [](int) { stopRequested = true; });
    std::signal(SIGTERM, [](int) { stopRequested = true; });

    auto loop = platform::RunLoop::current();
    auto manager = NetworkManager::create();
    std::weak_ptr<NetworkManager> weak = manager;
    manager->OnNetworkLogMessage = [](const std::string& message) { say(message); };
    // On a crowded network the attempts go by dozens a second: like the
    // manager's own lines, they are left out while it is crowded.
    manager->OnRemotePeerConnectionWillStart = [weak](const std::string& name) {
        if (auto self = weak.lock(); self && !self->crowded()) say("connection starting: " + name);
    };
    manager->OnRemotePeerConnectionDidStart = [weak] {
        say("connection ready");
        auto self = weak.lock();
        if (!self) return;
        self->broadcastCommand("CMD_HANDSHAKE", platform::Value::makeDictionary({{"channel", 1}}), self->greetedPeers());
    };
    manager->OnRemotePeerTerminated = [weak](const std::string& name) {
        if (auto self = weak.lock(); self && !self->crowded()) say("connection ended: " + name);
    };
    manager->OnLocalPeerTerminated = [] { say("publishing failed; this node is not visible"); };
    // Talk goes only to devices that have said something, as the application
    // talks only to those that told it their channel: a fake that greets back
    // and says nothing is sent no audio.
    std::set<std::string> heardFrom;
    manager->OnRemoteCommandReceived = [&heardFrom, weak](const platform::Value& command) {
        const std::string from = command[NetworkManager::kFromKey].stringOr("?");
        say("command " + command[NetworkManager::kCommandKey].stringOr("?") + " from " + from);
        heardFrom.insert(from);
        auto self = weak.lock();
        if (!self || heardFrom.size() <= kMaxHeardRemembered) return;
        const auto greeted = self->greetedPeers();
        std::erase_if(heardFrom, [&](const std::string& name) { return !std::binary_search(greeted.begin(), greeted.end(), name); });
    };
    auto drain = [weak](const char* state) {
        auto self = weak.lock();
        if (!self) return;
        size_t bytes = 0;
        while (auto slice = self->unBufferAudioDataWithMaxLength(2000)) bytes += slice->size();
        say(std::string("audio received (") + state + "), " + std::to_string(bytes) + " bytes played");
    };
    manager->OnRemoteAudioDataBuffering = [drain] { drain("buffering"); };
    manager->OnRemoteAudioDataReadyForPlayback = [drain] { drain("ready for playback"); };
    platform::Log::setSink([](const std::string& line) {
        if (line.find("received audio buffer is empty") == std::string::npos) say("log: " + line);
    });

    say("joining the mesh on " + options.interfaces);
    manager->startServer();

    std::string announcedName;
    const platform::Data audio = testAudio();
    auto heartbeat = platform::Timer::create(1.0, true, [&](platform::Timer&) {
        const auto name = manager->ownRegisteredName().value_or("");
        if (!name.empty() && name != announcedName) {
            announcedName = name;
            say("published as " + name);
            if (auto server = manager->local() ? manager->local()->server() : nullptr)
                say("listening on port " + std::to_string(server->port()));
        }
        std::vector<std::string> listeners;
        for (const auto& name : manager->greetedPeers())
            if (heardFrom.count(name)) listeners.push_back(name);
        if (options.talk && !listeners.empty()) manager->broadcastAudioData(audio, listeners);
    });
    loop->addTimer(heartbeat, platform::RunLoop::kCommonModes);

    const int64_t end = options.seconds > 0 ? platform::Clock::monotonicNanos() + int64_t(options.seconds * 1e9) : 0;
    while (!stopRequested && (end == 0 || platform::Clock::monotonicNanos() < end)) {
        loop->runUntil([] { return stopRequested.load(); }, 0.2);
    }
    heartbeat->invalidate();
    say("leaving the mesh");
    manager->stopAll();
    manager.reset();
    say(cpuUsed());
    return 0;
}
