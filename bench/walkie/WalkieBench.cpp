// The multi-player walkie-talkie under load, on loopback in a private network
// namespace: meshes of 2, 4 and 8 devices (walkie-talkie views in this one
// process, each with its own server, browser and connections), one device
// talks for a few seconds and every other one plays it. Measured:
//   - network delay: a buffer leaving the talker's audio queue to its bytes
//     reaching a listener's received-audio buffer;
//   - playback delay: the same buffer to its first bytes entering the
//     listener's playback queue (includes the one-second buffering by design);
//   - CPU time of the whole mesh per second of talk.
// Re-executes itself inside `unshare -rn` when not in a namespace yet; prints
// a note and exits 0 where that is not allowed. Bounded: each mesh gets at
// most kMeshTimeout seconds.
#include "app/audio/AudioEngine.h"
#include "app/networking/NetworkManager.h"
#include "app/screens/WalkieTalkieView.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kTalkSeconds = 3.0;
constexpr double kMeshTimeout = 30.0;
constexpr int kRampPeriod = 30000; // sample i of the microphone holds i % kRampPeriod

double now() {
    return double(platform::Clock::realMonotonicNanos()) / 1e9;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int16_t firstSample(const platform::Data& data) {
    return data.size() >= 2 ? int16_t(uint16_t(data[0]) | uint16_t(data[1]) << 8) : -1;
}

struct Timings {
    std::map<int, double> sent;         // first sample of a talk packet -> when it left the talker
    std::vector<double> networkDelays;  // per packet and listener
    std::vector<double> playbackDelays; // per packet and listener
};

// A view that notes when audio leaves it and when it is pulled for playback.
class TimedView : public screens::WalkieTalkieView {
public:
    explicit TimedView(Timings& timings) : timings_(timings) {}
    void audioDataReadyToSend(const platform::Data& data) override {
        if (!data.empty())
            timings_.sent[firstSample(data)] = now();
        WalkieTalkieView::audioDataReadyToSend(data);
    }
    std::optional<platform::Data> getAudioDataWithMaxLength(unsigned maxLength) override {
        auto slice = WalkieTalkieView::getAudioDataWithMaxLength(maxLength);
        if (slice) {
            const auto found = timings_.sent.find(firstSample(*slice));
            if (found != timings_.sent.end())
                timings_.playbackDelays.push_back(now() - found->second);
        }
        return slice;
    }
    // Notes each packet's arrival (the manager's block runs before the bytes are appended).
    void watchArrivals() {
        auto manager = networkManager();
        for (auto* block :
             {&manager->OnRemoteAudioDataBuffering, &manager->OnRemoteAudioDataReadyForPlayback}) {
            auto original = *block;
            *block = [this, original] {
                arrivals_.push_back(now());
                if (original)
                    original();
            };
        }
    }
    void collectNetworkDelays() {
        std::vector<double> sent;
        for (const auto& [sample, when] : timings_.sent)
            sent.push_back(when);
        std::sort(sent.begin(), sent.end());
        for (size_t i = 0; i < std::min(sent.size(), arrivals_.size()); ++i)
            timings_.networkDelays.push_back(arrivals_[i] - sent[i]);
    }

private:
    Timings& timings_;
    std::vector<double> arrivals_;
};

struct Quiet : screens::WalkieTalkieMultiPlayerHost {
    int finished = 0;
    void onNetworkSendingDidFinishRemotePeerDidFinished() override { ++finished; }
    void onMultiPlayerChannelSelected() override {}
    void onNetworkReceivingWillStart() override {}
    void onNetworkReceivingDidStart() override {}
    void onNetworkReceivingDidFinish() override {}
    void onNetworkSendingDidStart() override {}
    void onNetworkSendingDidStartRemotePeerDidReceived() override {}
    void onNetworkSendingDidFinish() override {}
    void onPeerConnected() override {}
    void onPeerDisconnected() override {}
    void onAllPeersDisconnected() override {}
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

bool runMesh(int devices, const std::string& scratch) {
    Timings timings;
    auto talkerEvents = std::make_shared<Quiet>();
    std::vector<std::shared_ptr<TimedView>> views;
    for (int i = 0; i < devices; ++i) {
        auto view = std::make_shared<TimedView>(timings);
        view->setAudioRecordingPath(scratch + "/recording-" + std::to_string(i) + ".wav");
        if (i == 0)
            view->setDelegate(talkerEvents);
        view->setWalkieTalkieMode(screens::WalkieTalkieView::kModeMultiPlayer);
        view->watchArrivals();
        views.push_back(view);
    }
    auto loop = platform::RunLoop::current();
    const double start = now();
    const bool meshed = loop->runUntil(
        [&] {
            return std::all_of(views.begin(), views.end(), [&](const auto& v) {
                return int(v->peersInMyChannel().size()) == devices - 1;
            });
        },
        kMeshTimeout);
    if (!meshed) {
        std::printf("%d devices: the mesh did not form within %.0f s\n", devices, kMeshTimeout);
        return false;
    }
    const double meshSeconds = now() - start;
    const double cpuBefore = cpuSeconds();
    const double talkStart = now();
    views[0]->onSpeakButtonPushed();
    loop->runUntil([] { return false; }, kTalkSeconds);
    views[0]->onSpeakButtonReleased();
    const bool heard = loop->runUntil([&] { return talkerEvents->finished >= devices - 1; }, kMeshTimeout);
    const double talkSeconds = now() - talkStart;
    const double cpu = cpuSeconds() - cpuBefore;
    for (auto& view : views)
        view->collectNetworkDelays();
    std::printf("%d devices: mesh formed in %.2f s; network delay median %.2f ms, p95 %.2f ms (%zu samples); "
                "playback delay median %.0f ms; CPU %.1f ms per second of talk%s\n",
                devices, meshSeconds, 1e3 * percentile(timings.networkDelays, 0.5),
                1e3 * percentile(timings.networkDelays, 0.95), timings.networkDelays.size(),
                1e3 * percentile(timings.playbackDelays, 0.5), 1e3 * cpu / talkSeconds,
                heard ? "" : " (not every listener reported the end)");
    std::fflush(stdout);
    for (auto& view : views)
        view->teardownMultiplayer();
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
    char scratchTemplate[] = "/tmp/bench-walkie-XXXXXX";
    const std::string scratch = ::mkdtemp(scratchTemplate);
    // A microphone whose every sample says where it is, and no loudspeaker.
    std::vector<int16_t> ramp(size_t(4000 * (kTalkSeconds + 2)));
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int16_t(i % kRampPeriod);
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
