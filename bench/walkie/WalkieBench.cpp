// The multi-player walkie-talkie under load, on loopback in a private network
// namespace: meshes of 2, 4 and 8 devices (walkie-talkie views in this one
// process, each with its own server, browser and connections), one device
// talks and every other one plays it. A network packet holds one second of
// audio, so the talk lasts long enough for at least 100 packets per listener
// (`--talk-seconds=N` changes it). Measured:
//   - network delay: a packet leaving the talker's audio queue to its bytes
//     reaching a listener's received-audio buffer;
//   - playback delay: the same packet to its first bytes entering the
//     listener's playback queue (includes the one-second buffering by design);
//   - CPU time of the whole process (every thread) per second of talk.
// Packets are matched by content, not by order: sample i of the microphone
// holds i modulo 2^16, so the first sample of any piece names the packet it
// belongs to (the latest one sent that holds that value), even when a packet
// arrives split. Re-executes itself inside `unshare -rn` when not in a
// namespace yet; prints a note and exits 0 where that is not allowed.
// Bounded: each mesh gets at most kMeshTimeout seconds to form and to finish.
#include "app/audio/AudioEngine.h"
#include "app/audio/AudioEngineDelegate.h"
#include "app/networking/NetworkManager.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/session/NetworkManagerMesh.h"
#include "app/session/WalkieTalkieController.h"
#include "app/session/WalkieTalkieSession.h"
#include "common/ProcessTiming.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double talkSeconds = 103.0; // at least 100 one-second packets per listener
constexpr size_t kMinimumPackets = 100;
constexpr double kMeshTimeout = 30.0;

double now() {
    return double(platform::Clock::realMonotonicNanos()) / 1e9;
}

// The microphone's sample value at a byte offset of a buffer (i modulo 2^16).
uint16_t sampleAt(const platform::Data& data, size_t offset) {
    return uint16_t(uint16_t(data[offset]) | uint16_t(data[offset + 1]) << 8);
}

struct Packet {
    int64_t start = 0;  // index of its first microphone sample
    int64_t length = 0; // samples
    double sentAt = 0;
};

// What the talker sent, in order.
struct Talk {
    std::vector<Packet> packets;

    void sent(const platform::Data& data) {
        if (data.size() < 2)
            return;
        const uint16_t first = sampleAt(data, 0);
        int64_t start = first;
        if (!packets.empty()) {
            // The index that continues the last packet, corrected by the content.
            const int64_t expected = packets.back().start + packets.back().length;
            start = expected + int16_t(uint16_t(first - uint16_t(expected)));
        }
        packets.push_back({start, int64_t(data.size() / 2), now()});
    }
    // The packet holding a sample of this value: the latest one sent by `when`.
    const Packet* holding(uint16_t value, double when) const {
        for (auto packet = packets.rbegin(); packet != packets.rend(); ++packet)
            if (packet->sentAt <= when && uint16_t(value - uint16_t(packet->start)) < packet->length)
                return &*packet;
        return nullptr;
    }
};

// Stands between a device's audio engine and its walkie-talkie controller,
// noting per packet when its first bytes arrived and when they were first
// pulled for playback; everything else goes on to the controller.
class TimedVoice : public app::AudioEngineDelegate {
public:
    TimedVoice(Talk& talk, std::shared_ptr<screens::WalkieTalkieView> view)
        : talk_(talk), view_(std::move(view)), controller_(view_->controller()) {}

    const std::shared_ptr<screens::WalkieTalkieView>& view() const { return view_; }
    const std::shared_ptr<session::WalkieTalkieSession>& session() const { return controller_->session(); }

    // The network manager of the running session.
    std::shared_ptr<NetworkManager> networkManager() const {
        auto mesh = std::dynamic_pointer_cast<session::NetworkManagerMesh>(session()->mesh());
        return mesh ? mesh->manager() : nullptr;
    }

    void audioDataReadyToSend(const platform::Data& data) override {
        if (!data.empty())
            talk_.sent(data);
        controller_->audioDataReadyToSend(data);
    }
    void onNetworkPlaybackDidFinish() override { controller_->onNetworkPlaybackDidFinish(); }
    bool audioDetectedAboveThreshold() override { return controller_->audioDetectedAboveThreshold(); }
    std::optional<platform::Data> getAudioDataWithMaxLength(unsigned maxLength) override {
        resolveArrival();
        auto slice = controller_->getAudioDataWithMaxLength(maxLength);
        if (slice && pending_) // the front of the buffer went: the arrival's bytes moved up
            pending_->first -= std::min(pending_->first, slice->size());
        if (slice && slice->size() >= 2) {
            const double when = now();
            const uint16_t first = sampleAt(*slice, 0);
            if (const Packet* packet = talk_.holding(first, when)) {
                const int64_t offset = uint16_t(first - uint16_t(packet->start));
                if (offset == 0)
                    pulled_.emplace(packet->start, when);
                else if (offset + int64_t(slice->size() / 2) > packet->length)
                    pulled_.emplace(packet->start + packet->length, when); // the next packet begins inside
            }
        }
        return slice;
    }
    // The manager's blocks run just before a packet's bytes are appended to
    // the received-audio buffer: note the time and where they will go, and
    // read them right after (playback pulling from the front meanwhile moves
    // them up).
    void watchArrivals() {
        auto manager = networkManager();
        for (auto* block :
             {&manager->OnRemoteAudioDataBuffering, &manager->OnRemoteAudioDataReadyForPlayback}) {
            auto original = *block;
            *block = [this, original] {
                resolveArrival();
                const auto& buffer = networkManager()->receivedAudioBuffer();
                pending_ = {buffer ? buffer->size() : 0, now()};
                // The bytes are appended as soon as this block returns.
                platform::RunLoop::current()->perform([this] { resolveArrival(); });
                if (original)
                    original();
            };
        }
    }
    void resolveArrival() {
        if (!pending_)
            return;
        const auto [offset, when] = *pending_;
        const auto manager = networkManager();
        const auto* buffer =
            manager && manager->receivedAudioBuffer() ? &*manager->receivedAudioBuffer() : nullptr;
        if (buffer && buffer->size() < offset + 2)
            return; // not appended yet (playback may start inside the block)
        pending_.reset();
        if (!buffer)
            return;
        if (const Packet* packet = talk_.holding(sampleAt(*buffer, offset), when))
            arrived_.emplace(packet->start, when); // a later piece of a split packet keeps the first time
    }
    // Delays of the packets this listener got, in seconds.
    void collect(std::vector<double>& network, std::vector<double>& playback, size_t& fewest) const {
        size_t count = 0;
        for (const auto& packet : talk_.packets) {
            if (auto found = arrived_.find(packet.start); found != arrived_.end()) {
                network.push_back(found->second - packet.sentAt);
                ++count;
            }
            if (auto found = pulled_.find(packet.start); found != pulled_.end())
                playback.push_back(found->second - packet.sentAt);
        }
        fewest = std::min(fewest, count);
    }

private:
    Talk& talk_;
    std::shared_ptr<screens::WalkieTalkieView> view_;
    std::shared_ptr<session::WalkieTalkieController> controller_;
    std::optional<std::pair<size_t, double>> pending_;
    std::map<int64_t, double> arrived_; // packet start -> first arrival
    std::map<int64_t, double> pulled_;  // packet start -> first pulled for playback
};

struct Quiet : session::WalkieTalkieObserver {
    int finished = 0;
    void onNetworkSendingDidFinishRemotePeerDidFinished() override { ++finished; }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

bool runMesh(int devices, const std::string& scratch) {
    Talk talk;
    auto talkerEvents = std::make_shared<Quiet>();
    std::vector<std::shared_ptr<TimedVoice>> views;
    for (int i = 0; i < devices; ++i) {
        auto view = screens::WalkieTalkieView::create();
        view->setAudioRecordingPath(scratch + "/recording-" + std::to_string(i) + ".wav");
        if (i == 0)
            view->setObserver(talkerEvents);
        auto voice = std::make_shared<TimedVoice>(talk, view);
        view->controller()->audioEngine()->setDelegate(voice);
        view->setWalkieTalkieMode(screens::WalkieTalkieView::kModeMultiPlayer);
        voice->watchArrivals();
        views.push_back(voice);
    }
    auto loop = platform::RunLoop::current();
    const double start = now();
    const bool meshed = loop->runUntil(
        [&] {
            return std::all_of(views.begin(), views.end(), [&](const auto& v) {
                return int(v->session()->peersInMyChannel().size()) == devices - 1;
            });
        },
        kMeshTimeout);
    if (!meshed) {
        std::printf("%d devices: the mesh did not form within %.0f s\n", devices, kMeshTimeout);
        return false;
    }
    const double meshSeconds = now() - start;
    const double cpuBefore = bench::ownCpuSeconds();
    const double talkStart = now();
    views[0]->view()->onSpeakButtonPushed();
    loop->runUntil([] { return false; }, talkSeconds);
    views[0]->view()->onSpeakButtonReleased();
    const bool heard = loop->runUntil([&] { return talkerEvents->finished >= devices - 1; }, kMeshTimeout);
    const double talkDuration = now() - talkStart;
    const double cpu = bench::ownCpuSeconds() - cpuBefore;
    std::vector<double> network, playback;
    size_t fewest = SIZE_MAX;
    for (size_t i = 1; i < views.size(); ++i) {
        views[i]->resolveArrival();
        views[i]->collect(network, playback, fewest);
    }
    std::printf(
        "%d devices: mesh formed in %.2f s; %zu packets sent, at least %zu per listener%s; network delay "
        "median %.2f ms, p95 %.2f ms, p99 %.2f ms (%zu samples); playback delay median %.0f ms, p95 %.0f ms; "
        "CPU %.1f ms per second of talk; %s%s\n",
        devices, meshSeconds, talk.packets.size(), fewest,
        fewest < kMinimumPackets ? " (FEWER THAN 100)" : "", 1e3 * percentile(network, 0.5),
        1e3 * percentile(network, 0.95), 1e3 * percentile(network, 0.99), network.size(),
        1e3 * percentile(playback, 0.5), 1e3 * percentile(playback, 0.95), 1e3 * cpu / talkDuration,
        bench::machineLoad().c_str(), heard ? "" : " (not every listener reported the end)");
    std::fflush(stdout);
    for (auto& view : views)
        view->session()->stop();
    views.clear();
    loop->runUntil([] { return false; }, 0.3);
    return heard;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("WT_IN_NETNS")) {
        if (std::system("unshare -rn true 2>/dev/null") != 0) {
            std::puts("bench_walkie: private network namespaces are not available here; nothing measured");
            return 0;
        }
        std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"),
                                const_cast<char*>("sh"), const_cast<char*>("-c"),
                                const_cast<char*>("ip link set lo up && ip link set lo multicast on && "
                                                  "WT_IN_NETNS=1 WT_MDNS_INTERFACES=lo exec \"$0\" \"$@\"")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("unshare", args.data());
        std::perror("bench_walkie: unshare");
        return 1;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--talk-seconds=", 15) == 0)
            talkSeconds = std::atof(argv[i] + 15);
    char scratchTemplate[] = "/tmp/bench-walkie-XXXXXX";
    const std::string scratch = ::mkdtemp(scratchTemplate);
    // A microphone whose every sample says where it is, and no loudspeaker.
    std::vector<uint16_t> ramp(size_t(4000 * (talkSeconds + 2)));
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = uint16_t(i);
    {
        auto mic =
            platform::AudioFile::create(scratch + "/mic.wav", platform::AudioStreamDescription::pcm16(4000));
        mic->writePackets(0, uint32_t(ramp.size()), ramp.data());
        mic->close();
    }
    platform::AudioSystem::configure(platform::AudioConfiguration::simulated(scratch + "/mic.wav", ""));
    platform::Log::setSink([](const std::string&) {});
    bool ok = true;
    for (int devices : {2, 4, 8})
        ok = runMesh(devices, scratch) && ok;
    platform::Log::setSink({});
    std::system(("rm -rf '" + scratch + "'").c_str());
    return ok ? 0 : 1;
}
