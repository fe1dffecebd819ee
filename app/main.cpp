// The walkie-talkie application. Until its screens are drawn it runs the
// multi-player walkie-talkie without a window: it joins the devices on the
// local network, plays what friends say, and talks when told to. It tells
// what happens as a person would follow it; the system log goes to standard
// error or to --log FILE.
#include "app/audio/AudioEngine.h"
#include "app/networking/NetworkManager.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/services/AnalyticsManager.h"
#include "Analytics/Library/ANL.h"
#include "Analytics/Library/ANLHitStore.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/Log.h"
#include "platform/net/MulticastDnsHost.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <unistd.h>

namespace {

const char* kUsage =
    "usage: walkie-talkie [options]\n"
    "\n"
    "Joins the walkie-talkie devices on the local network (multi-player mode),\n"
    "plays what they say, and talks when the talk button is held. Without options\n"
    "it uses every network interface and the real microphone and speaker; press\n"
    "Enter to hold the talk button and Enter again to let it go; Ctrl-C leaves.\n"
    "\n"
    "options:\n"
    "  --headless          no sound card: a simulated microphone and speaker\n"
    "  --mic FILE          the simulated microphone plays this WAVE file (implies --headless)\n"
    "  --speaker FILE      the simulated speaker records into this WAVE file (implies --headless)\n"
    "  --interfaces LIST   discovery on these interfaces only (comma-separated, e.g. lo)\n"
    "  --name LABEL        what this device is called in the story (default: this device)\n"
    "  --home DIR          the device's home (its Documents hold recording.wav)\n"
    "  --log FILE          the system log goes to FILE instead of standard error\n"
    "  --talk-after S      hold the talk button S seconds after it first comes on\n"
    "  --talk-for S        ... for S seconds (default 3)\n"
    "  --friends N         ... once N friends are in its channel (default 1)\n"
    "  --exit-after S      leave after S seconds whatever happens\n"
    "  --exit-when-done    leave once every listener has heard this device's talk\n"
    "                      out (or left), or once it has played a friend's talk\n"
    "  --leave-after-listening S\n"
    "                      leave S seconds after a friend's voice starts playing\n"
    "  --help              this text\n";

std::atomic<bool> stopRequested{false};

struct Options {
    bool headless = false;
    std::string mic, speaker, interfaces, home, logFile;
    std::string name = "this device";
    double talkAfter = -1, talkFor = 3, exitAfter = 0, leaveAfterListening = -1, friends = 1;
    bool exitWhenDone = false;
};

// The options that take a non-negative number of seconds (or of friends).
constexpr std::pair<std::string_view, double Options::*> kNumberOptions[] = {
    {"--talk-after", &Options::talkAfter},
    {"--talk-for", &Options::talkFor},
    {"--exit-after", &Options::exitAfter},
    {"--friends", &Options::friends},
    {"--leave-after-listening", &Options::leaveAfterListening},
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto number = [&](double& out) {
            char* end = nullptr;
            out = std::strtod(argv[++i], &end);
            return end && *end == '\0' && out >= 0;
        };
        const auto numberOption = std::find_if(std::begin(kNumberOptions), std::end(kNumberOptions),
            [&](const auto& option) { return option.first == arg; });
        if (arg == "--headless")
            o.headless = true;
        else if (arg == "--exit-when-done")
            o.exitWhenDone = true;
        else if (arg == "--mic" && hasValue)
            o.mic = argv[++i], o.headless = true;
        else if (arg == "--speaker" && hasValue)
            o.speaker = argv[++i], o.headless = true;
        else if (arg == "--interfaces" && hasValue)
            o.interfaces = argv[++i];
        else if (arg == "--name" && hasValue)
            o.name = argv[++i];
        else if (arg == "--home" && hasValue)
            o.home = argv[++i];
        else if (arg == "--log" && hasValue)
            o.logFile = argv[++i];
        else if (numberOption != std::end(kNumberOptions) && hasValue) {
            if (!number(o.*(numberOption->second)))
                return false;
        } else
            return false;
    }
    return true;
}

// Tells what the walkie-talkie does, one line per step, as a person would follow it.
class Story : public screens::WalkieTalkieMultiPlayerHost {
public:
    Story(std::string name, std::weak_ptr<screens::WalkieTalkieView> view)
        : name_(std::move(name)), view_(std::move(view)) {}

    void say(const std::string& line) const {
        std::printf("%-8s %s\n", (name_ + ":").c_str(), line.c_str());
        std::fflush(stdout);
    }
    // Turns the few log lines a person cares about into story lines.
    void logLine(const std::string& line) {
        const std::string found = "peer found in network: ";
        if (line.rfind(found, 0) == 0 && seen_.insert(line.substr(found.size())).second)
            say("found a device on the network: " + line.substr(found.size()));
        else if (line == "got handshake from remote, sending ACK")
            say("was greeted by a device and greeted back (CMD_HANDSHAKE_ACK)");
        else if (line == "got handshake ACK, we are all set :)")
            say("its greeting was answered: we are all set :)");
    }

    std::function<void()> onDone;
    std::function<void()> onListening;
    int listenersAtTalk = 0;
    // Whether anything was reported to analytics.
    bool reported() const { return reported_; }

    void onMultiPlayerChannelSelected() override {
        say("multi-player mode on; publishing itself and looking for friends");
    }
    void onPeerConnected() override { say("connected to a device and greeted it (CMD_HANDSHAKE)"); }
    void onPeerDisconnected() override {
        say("a device left");
        // A listener that left will never report the end of the talk.
        if (talking_) {
            ++departed_;
            checkTalkHeardOut();
        }
    }
    void onAllPeersDisconnected() override { say("no device left to talk to"); }
    void onNetworkReceivingWillStart() override {
        say("a friend announced a talk (CMD_PEER_WILL_START_AUDIO)");
    }
    void onNetworkReceivingDidStart() override {
        receiving_ = true;
        say("playing the friend's voice to the speaker (reported with CMD_REMOTE_START_AUDIO)");
        if (onListening)
            onListening();
    }
    void onNetworkReceivingDidFinish() override {
        if (!receiving_)
            return; // every stop of the audio engine reports an end, played or not
        receiving_ = false;
        say("finished playing the friend's voice (reported with CMD_REMOTE_FINISH_AUDIO)");
        if (onDone)
            onDone();
    }
    void onNetworkSendingDidStart() override {
        auto view = view_.lock();
        listenersAtTalk = view ? int(view->peersInMyChannel().size()) : 0;
        heardOut_ = 0;
        departed_ = 0;
        talking_ = true;
        say("talking: the microphone streams to " + std::to_string(listenersAtTalk) + " friend(s)");
        // The multi-player view's reports: the talk, then its length once it ends.
        talkStart_ = platform::Date::now();
        reported_ = true;
        AnalyticsManager::shared().multiWalkieTalkieTalk();
    }
    void onNetworkSendingDidStartRemotePeerDidReceived() override { say("a friend is playing my voice"); }
    void onNetworkSendingDidFinish() override {
        sendingFinished_ = true;
        say("stopped sending");
        if (talkStart_) {
            AnalyticsManager::shared().multiWalkieTalkieTalkDurationInSeconds(
                platform::Date::now().timeIntervalSince(*talkStart_));
            talkStart_.reset();
        }
        checkTalkHeardOut();
    }
    void onNetworkSendingDidFinishRemotePeerDidFinished() override {
        ++heardOut_;
        say("a friend finished playing my voice (" + std::to_string(heardOut_) + " of " +
            std::to_string(listenersAtTalk) + ")");
        checkTalkHeardOut();
    }


private:
    void checkTalkHeardOut() {
        if (talking_ && sendingFinished_ && heardOut_ + departed_ >= listenersAtTalk && onDone) {
            talking_ = false;
            say("every friend has heard the talk out");
            onDone();
        }
    }

    std::string name_;
    std::weak_ptr<screens::WalkieTalkieView> view_;
    std::set<std::string> seen_;
    bool receiving_ = false;
    bool sendingFinished_ = false;
    int heardOut_ = 0;
    int departed_ = 0;
    bool talking_ = false;
    std::optional<platform::Date> talkStart_;
    bool reported_ = false;
};

// Sends the analytics hits still waiting before the process ends: request
// after request until the store is empty or a request fails, for a few
// seconds at most. A dispatch that finds a request still in flight (a timer's)
// is tried again shortly.
void flushAnalytics() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto step = std::make_shared<std::function<void()>>();
    auto hitsWait = [] {
        auto sender = ANL::sharedInstance().dispatcher();
        auto store = sender ? std::dynamic_pointer_cast<ANLHitStore>(sender->dataStore()) : nullptr;
        return store && store->hitCount(nullptr) > 0;
    };
    *step = [done, hitsWait, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        ANL::sharedInstance().dispatchWithCompletionHandler([done, hitsWait, weakStep](ANLDispatchOutcome outcome) {
            auto next = weakStep.lock();
            if (!next || outcome == ANLDispatchOutcome::Error) {
                *done = true;
            } else if (outcome == ANLDispatchOutcome::Good) {
                (*next)();
            } else if (hitsWait()) {
                platform::DispatchQueue::main()->asyncAfter(0.05, [weakStep] {
                    if (auto again = weakStep.lock()) (*again)();
                });
            } else {
                *done = true;
            }
        });
    };
    (*step)();
    platform::RunLoop::main()->runUntil([done] { return done->load(); }, 5.0);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!options.interfaces.empty())
        ::setenv(platform::MulticastDnsHost::kInterfacesVariable, options.interfaces.c_str(), 1);
    if (!options.home.empty()) {
        std::filesystem::create_directories(options.home);
        ::setenv(platform::Directories::kHomeVariable, options.home.c_str(), 1);
    }
    if (options.headless)
        platform::AudioSystem::configure(
            platform::AudioConfiguration::simulated(options.mic, options.speaker));
    std::signal(SIGINT, [](int) { stopRequested = true; });
    std::signal(SIGTERM, [](int) { stopRequested = true; });

    auto view = screens::WalkieTalkieView::create();
    auto story = std::make_shared<Story>(options.name, view);
    std::shared_ptr<std::ofstream> logFile;
    if (!options.logFile.empty())
        logFile = std::make_shared<std::ofstream>(options.logFile, std::ios::app);
    std::string announcedName;
    // Tells the device's name as soon as it is known, before anything it logs afterwards.
    auto announceName = [&] {
        const auto manager = view ? view->networkManager() : nullptr;
        const auto name = manager ? manager->ownRegisteredName().value_or("") : "";
        if (!name.empty() && name != announcedName) {
            announcedName = name;
            story->say("is on the network as " + name);
        }
    };
    platform::Log::setSink([story, logFile, &announceName](const std::string& line) {
        if (logFile)
            (*logFile << line << '\n').flush();
        else
            std::fprintf(stderr, "%s\n", line.c_str());
        announceName();
        const auto start = line.find("] ");
        story->logLine(start == std::string::npos ? line : line.substr(start + 2));
    });

    std::filesystem::create_directories(platform::Directories::documents());
    view->setAudioRecordingPath(platform::Directories::documents() + "/recording.wav");
    view->setDelegate(story);
    view->setWalkieTalkieMode(screens::WalkieTalkieView::kModeMultiPlayer);
    view->notifyChannelSwitched();

    auto main = platform::DispatchQueue::main();
    std::weak_ptr<screens::WalkieTalkieView> weakView = view;
    bool holding = false;
    auto press = [&] {
        if (holding)
            return;
        holding = true;
        story->say("holds the talk button");
        view->onSpeakButtonPushed();
    };
    auto release = [&] {
        if (!holding)
            return;
        holding = false;
        story->say("lets the talk button go (CMD_PEER_WILL_FINISH_AUDIO)");
        view->onSpeakButtonReleased();
    };

    // The scheduled talk: once the talk button first comes on, wait, hold, let go.
    bool talkScheduled = options.talkAfter < 0;
    std::function<void()> watch = [&] {
        announceName();
        if (!talkScheduled && view->isSpeakButtonEnabled() &&
            view->peersInMyChannel().size() >= size_t(options.friends)) {
            talkScheduled = true;
            story->say(std::to_string(view->peersInMyChannel().size()) +
                       " friend(s) in its channel: the talk button is on");
            main->asyncAfter(options.talkAfter, [&] {
                press();
                main->asyncAfter(options.talkFor, [&] { release(); });
            });
        }
        if (!stopRequested)
            main->asyncAfter(0.05, watch);
    };
    main->async(watch);

    if (options.exitWhenDone) {
        story->onDone = [&] { main->asyncAfter(0.5, [] { stopRequested = true; }); };
    }
    if (options.leaveAfterListening >= 0) {
        story->onListening = [&] {
            main->asyncAfter(options.leaveAfterListening, [&] {
                story->say("leaves in the middle of the talk");
                stopRequested = true;
            });
        };
    }
    if (options.exitAfter > 0)
        main->asyncAfter(options.exitAfter, [] { stopRequested = true; });

    // Without a scheduled talk, Enter holds and lets go of the talk button.
    std::shared_ptr<platform::FileDescriptorSource> keyboard;
    if (options.talkAfter < 0 && ::isatty(STDIN_FILENO)) {
        keyboard = platform::FileDescriptorSource::create(
            STDIN_FILENO, platform::FileDescriptorSource::Readable, [&](unsigned) {
                char buffer[256];
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) {
                    keyboard->invalidate();
                    return;
                }
                holding ? release() : press();
            });
        platform::RunLoop::main()->addSource(keyboard, platform::RunLoop::kCommonModes);
        story->say("press Enter to hold the talk button, Enter again to let it go");
    }

    auto loop = platform::RunLoop::main();
    while (!stopRequested)
        loop->runUntil([] { return stopRequested.load(); }, 0.2);
    if (keyboard)
        keyboard->invalidate();
    if (holding)
        view->onSpeakButtonReleased();
    view->teardownMultiplayer();
    if (story->reported())
        flushAnalytics();
    story->say("leaves the network");
    view.reset();
    platform::Log::setSink(nullptr);
    return 0;
}
