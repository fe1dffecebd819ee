// The walkie-talkie application: it starts through its application delegate
// and the main storyboard (the root screen with the walkie-talkie and the
// three mode views), in a window when there is a display and headless
// otherwise. Options turn the dial after start-up, hold the talk button on a
// schedule and save a picture of the screen at the end, so that devices can
// be run and followed without anyone at the screen. It tells what the
// multi-player walkie-talkie does as a person would follow it; the system log
// goes to standard error or to --log FILE.
#include "Analytics/Entry/ANL.h"
#include "Analytics/Storage/ANLHitStore.h"
#include "app/controls/ChannelSelector.h"
#include "app/screens/AppDelegate.h"
#include "app/screens/HomeViewController.h"
#include "app/screens/SinglePlayerView.h"
#include "app/screens/WalkieTalkieObserverList.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/services/AppConfiguration.h"
#include "app/services/ServiceRouting.h"
#include "app/services/SoundManager.h"
#include "app/session/WalkieTalkieSession.h"
#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileOwnerLock.h"
#include "platform/foundation/Log.h"
#include "platform/net/MulticastDnsHost.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/FileDescriptorSource.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"
#include "platform/ui/ApplicationHost.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const char* kUsage =
    "usage: walkie-talkie [options]\n"
    "\n"
    "The walkie-talkie: the intro, then the walkie-talkie with its four channels\n"
    "(boy, girl, voice message, friends). On the friends channel it joins the\n"
    "walkie-talkie devices on the local network, plays what they say, and talks\n"
    "while the talk button is held. Without options it opens a window (when there\n"
    "is a display) and uses every network interface and the real microphone and\n"
    "speaker; Enter holds the talk button and Enter again lets it go; Ctrl-C\n"
    "(or closing the window) leaves.\n"
    "\n"
    "options:\n"
    "  --headless          no window and no sound card: a simulated microphone and speaker\n"
    "  --mic FILE          the simulated microphone plays this WAVE file (implies --headless;\n"
    "                      default: $WT_AUDIO_MIC_FILE)\n"
    "  --speaker FILE      the simulated speaker records into this WAVE file (implies --headless;\n"
    "                      default: $WT_AUDIO_SPEAKER_FILE) at $WT_AUDIO_SPEAKER_RATE, else at\n"
    "                      4000 Hz, the walkie-talkie's network rate\n"
    "  --mute-sounds       no sound-table interface sounds (chimes, pops); voices still play\n"
    "  --channel NAME      turn the dial to boy, girl, mail or friends after start-up\n"
    "  --skip-intro        take the intro screen away at start-up, as its Play does (the\n"
    "                      walkie-talkie then comes in with its hint finger)\n"
    "  --screenshot FILE   save a PNG picture of the screen when the application ends\n"
    "  --interfaces LIST   discovery on these interfaces only (comma-separated, e.g. lo)\n"
    "  --name LABEL        what this device is called in the story (default: this device)\n"
    "  --home DIR          the device's home (its Documents hold recording.wav)\n"
    "  --log FILE          the system log goes to FILE instead of standard error\n"
    "  --talk-after S      hold the talk button S seconds after it first comes on (on the\n"
    "                      boy's or girl's channel at once, else with enough friends)\n"
    "  --talk-for S        ... for S seconds (default 3)\n"
    "  --friends N         ... once N friends are in its channel (default 1)\n"
    "  --exit-after S      leave after S seconds whatever happens\n"
    "  --exit-when-done    leave once every listener has heard this device's talk\n"
    "                      out (or left), or once it has played a friend's talk, or\n"
    "                      once the boy or girl has answered\n"
    "  --leave-after-listening S\n"
    "                      leave S seconds after a friend's voice starts playing\n"
    "  --device NAME       phone-568 (default), phone-480 or pad\n"
    "  --window-scale S    window pixels per point (default 1)\n"
    "  --control-socket PATH  serve the automation socket there (tools/walkie-ctl)\n"
    "  --exit-after-first-frame\n"
    "                      leave as soon as the first frame is drawn (logged as \"First frame drawn\")\n"
    "  --help              this text\n"
    "\n"
    "environment (see the README for the rest):\n"
    "  WT_CONFIG_<key>     overrides that key of the bundle's AppConfiguration.plist:\n"
    "                      AnalyticsTrackingId, AnalyticsCollectorURL (where analytics hits go),\n"
    "                      CloudAccessKey, CloudSecretKey, CloudServiceDomain, VoiceMailBucket,\n"
    "                      WebAPIBaseURL (the voice messages' cloud account, storage and web API),\n"
    "                      CloudConnectTo, WebAPIConnectTo (host:port=address:port[,...]: where\n"
    "                      those services' connections go), CloudTrustedCAFile,\n"
    "                      WebAPITrustedCAFile (a PEM file of CAs trusted for that service),\n"
    "                      MakerWebBaseURL, StoreWebHost (the maker's pages, the store's host)\n"
    "  WT_HOME, WT_BUNDLE, WT_DEVICE, WT_MDNS_INTERFACES, WT_AUDIO_BACKEND, WT_AUDIO_MIC_FILE,\n"
    "  WT_AUDIO_SPEAKER_FILE, WT_AUDIO_SPEAKER_RATE, WT_AUDIO_RECORD_PERMISSION,\n"
    "  WT_AUDIO_OUTPUT_VOLUME, WT_KEYCHAIN_PATH\n"
    "  LANGUAGE, LC_ALL, LC_MESSAGES, LANG  the language chosen at the first start\n";

// What the speaker file records at: the rate of the walkie-talkie's voice on the network.
constexpr int kNetworkSampleRate = 4000;

struct Options {
    bool headless = false;
    bool skipIntro = false;
    bool muteSounds = false;
    std::string mic, speaker, interfaces, home, logFile, channel, screenshot;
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
        else if (arg == "--skip-intro")
            o.skipIntro = true;
        else if (arg == "--mute-sounds")
            o.muteSounds = true;
        else if (arg == "--channel" && hasValue)
            o.channel = argv[++i];
        else if (arg == "--screenshot" && hasValue)
            o.screenshot = argv[++i];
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

// The dial's channel (1 to 4) for a --channel name; 0 for an unknown one.
int channelNamed(const std::string& name) {
    const std::string names[] = {"boy", "girl", "mail", "friends"};
    const auto found = std::find(std::begin(names), std::end(names), name);
    return found == std::end(names) ? 0 : int(found - std::begin(names)) + 1;
}

// Tells what the walkie-talkie does, one line per step, as a person would follow it.
// It hands every event on to the observers it holds (the root screen) first.
class Story : public screens::WalkieTalkieObserverList {
public:
    explicit Story(std::string name) : name_(std::move(name)) {}
    void setView(std::weak_ptr<screens::WalkieTalkieView> view) { view_ = std::move(view); }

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

    void onMultiPlayerChannelSelected() override {
        WalkieTalkieObserverList::onMultiPlayerChannelSelected();
        say("multi-player mode on; publishing itself and looking for friends");
    }
    void onPeerConnected() override {
        WalkieTalkieObserverList::onPeerConnected();
        say("connected to a device and greeted it (CMD_HANDSHAKE)");
    }
    void onPeerDisconnected() override {
        WalkieTalkieObserverList::onPeerDisconnected();
        say("a device left");
        // A listener that left will never report the end of the talk.
        if (talking_) {
            ++departed_;
            checkTalkHeardOut();
        }
    }
    void onAllPeersDisconnected() override {
        WalkieTalkieObserverList::onAllPeersDisconnected();
        say("no device left to talk to");
    }
    void onNetworkReceivingWillStart() override {
        WalkieTalkieObserverList::onNetworkReceivingWillStart();
        say("a friend announced a talk (CMD_PEER_WILL_START_AUDIO)");
    }
    void onNetworkReceivingDidStart() override {
        WalkieTalkieObserverList::onNetworkReceivingDidStart();
        receiving_ = true;
        say("playing the friend's voice to the speaker (reported with CMD_REMOTE_START_AUDIO)");
        if (onListening)
            onListening();
    }
    void onNetworkReceivingDidFinish() override {
        WalkieTalkieObserverList::onNetworkReceivingDidFinish();
        if (!receiving_)
            return; // every stop of the audio engine reports an end, played or not
        receiving_ = false;
        say("finished playing the friend's voice (reported with CMD_REMOTE_FINISH_AUDIO)");
        if (onDone)
            onDone();
    }
    void onNetworkSendingDidStart() override {
        WalkieTalkieObserverList::onNetworkSendingDidStart();
        auto view = view_.lock();
        listenersAtTalk = view ? int(view->session()->peersInMyChannel().size()) : 0;
        heardOut_ = 0;
        departed_ = 0;
        talking_ = true;
        say("talking: the microphone streams to " + std::to_string(listenersAtTalk) + " friend(s)");
    }
    void onNetworkSendingDidStartRemotePeerDidReceived() override {
        WalkieTalkieObserverList::onNetworkSendingDidStartRemotePeerDidReceived();
        say("a friend is playing my voice");
    }
    void onNetworkSendingDidFinish() override {
        WalkieTalkieObserverList::onNetworkSendingDidFinish();
        sendingFinished_ = true;
        say("stopped sending");
        checkTalkHeardOut();
    }
    void onNetworkSendingDidFinishRemotePeerDidFinished() override {
        WalkieTalkieObserverList::onNetworkSendingDidFinishRemotePeerDidFinished();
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
        return store && (store->hitCount(nullptr) > 0 || store->heldHitCount() > 0);
    };
    *step = [done, hitsWait, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        ANL::sharedInstance().dispatchWithCompletionHandler(
            [done, hitsWait, weakStep](ANLDispatchOutcome outcome) {
                auto next = weakStep.lock();
                if (!next || outcome == ANLDispatchOutcome::Error) {
                    *done = true;
                } else if (outcome == ANLDispatchOutcome::Good) {
                    (*next)();
                } else if (hitsWait()) {
                    platform::DispatchQueue::main()->asyncAfter(0.05, [weakStep] {
                        if (auto again = weakStep.lock())
                            (*again)();
                    });
                } else {
                    *done = true;
                }
            });
    };
    (*step)();
    platform::RunLoop::main()->runUntil([done] { return done->load(); }, 5.0);
}

// The application delegate of this process: the application's own, then
// what the options ask for once the root screen is up, and the steps before
// the process ends.
class Launcher : public screens::AppDelegate {
public:
    // The log tells its story from the start.
    explicit Launcher(const Options& options)
        : options_(options), story_(std::make_shared<Story>(options_.name)) {
        installLogSink();
    }

    bool didFinishLaunching(platform::ui::Application& application, const platform::Value& launch) override {
        if (!AppDelegate::didFinishLaunching(application, launch))
            return false;
        home_ = findHome();
        if (!home_ || !home_->walkietalkie()) {
            std::fputs("walkie-talkie: the storyboard has no root screen\n", stderr);
            return false;
        }
        view_ = home_->walkietalkie();
        story_->setView(view_);
        story_->addObserver(home_);
        view_->setObserver(story_);
        if (options_.skipIntro)
            home_->skipIntro();
        if (const int channel = channelNamed(options_.channel)) {
            story_->say("turns the dial to " + options_.channel);
            if (const auto& dial = view_->channelSelector())
                dial->setSelectedChannel(channel);
        }
        scheduleTalk();
        scheduleExit();
        listenToKeyboard();
        return true;
    }

    void willTerminate(platform::ui::Application&) override {
        if (keyboard_)
            keyboard_->invalidate();
        if (holding_)
            release();
        if (!options_.screenshot.empty()) {
            const bool saved = platform::ui::Renderer::writePNG(
                platform::ui::Renderer::renderScreen(platform::ui::Screen::scale()), options_.screenshot);
            story_->say(saved ? "saved a picture of its screen: " + options_.screenshot
                              : "could not save a picture of its screen to " + options_.screenshot);
        }
        view_->session()->stop();
        // Hits wait for a collector of this machine only (the SDK's own host is never reached from here).
        if (!AppConfiguration::shared().string(AppConfiguration::kAnalyticsCollectorURLKey, "").empty())
            flushAnalytics();
        story_->say("leaves the network");
    }

    // Lets the screens go while the log still tells what they say.
    void close() {
        view_.reset();
        home_.reset();
        setWindow(nullptr);
        if (story_)
            story_->removeAllObservers();
    }

private:
    std::shared_ptr<screens::HomeViewController> findHome() const {
        auto root = window() ? window()->rootViewController() : nullptr;
        if (auto navigation = std::dynamic_pointer_cast<platform::ui::NavigationController>(root))
            root = navigation->viewControllers().empty() ? nullptr : navigation->viewControllers().front();
        return std::dynamic_pointer_cast<screens::HomeViewController>(root);
    }

    // Tells the device's name as soon as it is known, before anything the main
    // thread logs afterwards. Main thread only: the view and the mesh are the
    // main thread's, and lines logged elsewhere leave the telling to it.
    void announceName() {
        const auto mesh = view_ ? view_->session()->mesh() : nullptr;
        const auto name = mesh ? mesh->ownName().value_or("") : "";
        if (!name.empty() && name != announcedName_) {
            announcedName_ = name;
            story_->say("is on the network as " + name);
        }
    }

    void installLogSink() {
        if (!options_.logFile.empty())
            logFile_ = std::make_shared<std::ofstream>(options_.logFile, std::ios::app);
        // The file, the announced name and the story take one line at a time.
        platform::Log::setSink(platform::Log::oneAtATime([this, story = story_, logFile = logFile_](const std::string& line) {
            if (logFile)
                (*logFile << line << '\n').flush();
            else
                std::fprintf(stderr, "%s\n", line.c_str());
            if (platform::isMainThread())
                announceName();
            const auto start = line.find("] ");
            story->logLine(start == std::string::npos ? line : line.substr(start + 2));
        }));
    }

    // The talk button, pressed and let go through its control events.
    void press() {
        if (holding_)
            return;
        holding_ = true;
        story_->say("holds the talk button");
        if (const auto& speak = view_->speakButton())
            speak->sendActionsForControlEvents(platform::ui::ControlEvent::TouchDown);
    }
    void release() {
        if (!holding_)
            return;
        holding_ = false;
        story_->say("lets the talk button go (CMD_PEER_WILL_FINISH_AUDIO)");
        if (const auto& speak = view_->speakButton())
            speak->sendActionsForControlEvents(platform::ui::ControlEvent::TouchUpInside);
    }

    static void quit() {
        platform::DispatchQueue::main()->async([] {
            auto& application = platform::ui::Application::shared();
            if (!application.terminationRequested())
                application.sendLifecycleEvent(platform::ui::LifecycleEvent::WillTerminate);
        });
    }

    // The scheduled talk: once the talk button first comes on with enough
    // friends in the channel, wait, hold, let go.
    void scheduleTalk() {
        talkScheduled_ = options_.talkAfter < 0;
        watch();
    }
    void watch() {
        announceName();
        auto main = platform::DispatchQueue::main();
        const bool character = isCharacterChannel();
        if (!talkScheduled_ && view_->isSpeakButtonEnabled() &&
            (character || (view_->session()->isRunning() &&
                           view_->session()->peersInMyChannel().size() >= size_t(options_.friends)))) {
            talkScheduled_ = true;
            story_->say(character ? std::string("the character waits: the talk button is on")
                                  : std::to_string(view_->session()->peersInMyChannel().size()) +
                                        " friend(s) in its channel: the talk button is on");
            main->asyncAfter(options_.talkAfter, [this] {
                press();
                platform::DispatchQueue::main()->asyncAfter(options_.talkFor, [this] { release(); });
            });
        }
        if (character)
            followCharacter();
        // Nothing left to wait for (no talk to schedule, no character to follow, the name told
        // or no network session to get one; a later one is told with the log lines): a process
        // left open would wake 20 times a second for nothing.
        if (talkScheduled_ && !character && (!announcedName_.empty() || !view_->session()->isRunning()))
            return;
        if (!platform::ui::Application::shared().terminationRequested())
            main->asyncAfter(0.05, [this] { watch(); });
    }

    bool isCharacterChannel() const {
        const int channel = channelNamed(options_.channel);
        return channel == 1 || channel == 2;
    }

    // Tells what the character does, and counts the talk as done once it waits again after its answer.
    void followCharacter() {
        const auto single = home_ ? home_->singlePlayerView() : nullptr;
        const int mode = single ? single->singlePlayerMode() : screens::SinglePlayerView::kModeNone;
        if (mode == characterMode_)
            return;
        if (mode == screens::SinglePlayerView::kModeListening)
            story_->say("the character listens");
        else if (mode == screens::SinglePlayerView::kModeRepeating)
            story_->say("the character replays the voice, raised");
        else if (mode == screens::SinglePlayerView::kModeReplying)
            story_->say("the character answers with its gibberish");
        else if (mode == screens::SinglePlayerView::kModeWaiting &&
                 characterMode_ == screens::SinglePlayerView::kModeReplying) {
            story_->say("the character has answered and waits again");
            if (story_->onDone)
                story_->onDone();
        }
        characterMode_ = mode;
    }

    void scheduleExit() {
        auto main = platform::DispatchQueue::main();
        if (options_.exitWhenDone)
            story_->onDone = [main] { main->asyncAfter(0.5, [] { quit(); }); };
        if (options_.leaveAfterListening >= 0) {
            story_->onListening = [this, main] {
                main->asyncAfter(options_.leaveAfterListening, [this] {
                    story_->say("leaves in the middle of the talk");
                    quit();
                });
            };
        }
        if (options_.exitAfter > 0)
            main->asyncAfter(options_.exitAfter, [] { quit(); });
    }

    // Without a scheduled talk, Enter holds and lets go of the talk button.
    void listenToKeyboard() {
        if (options_.talkAfter >= 0 || !::isatty(STDIN_FILENO))
            return;
        keyboard_ = platform::FileDescriptorSource::create(
            STDIN_FILENO, platform::FileDescriptorSource::Readable, [this](unsigned) {
                char buffer[256];
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) {
                    keyboard_->invalidate();
                    return;
                }
                holding_ ? release() : press();
            });
        platform::RunLoop::main()->addSource(keyboard_, platform::RunLoop::kCommonModes);
        story_->say("press Enter to hold the talk button, Enter again to let it go");
    }

    Options options_;
    std::shared_ptr<screens::HomeViewController> home_;
    std::shared_ptr<screens::WalkieTalkieView> view_;
    std::shared_ptr<Story> story_;
    std::shared_ptr<std::ofstream> logFile_;
    std::string announcedName_;
    std::shared_ptr<platform::FileDescriptorSource> keyboard_;
    bool holding_ = false;
    bool talkScheduled_ = false;
    int characterMode_ = screens::SinglePlayerView::kModeNone;
};

} // namespace

// The application's own lock in its home's Library, and the status of a start refused by it.
constexpr const char* kInstanceLockName = "walkie-talkie.lock";
constexpr int kAlreadyRunningStatus = 3;
// Something that is no lock file at the lock's path: no start could tell whether another runs.
constexpr int kLockRefusedStatus = 4;

int main(int argc, char** argv) {
    // Everything the application writes (its stores, preferences, logs, recordings) is its user's
    // alone, whatever the umask it was started with; set before any thread runs.
    ::umask(077);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    auto host = platform::ui::HostOptions::fromArguments(argc, argv);
    Options options;
    if (!host || !parse(argc, argv, options) ||
        (!options.channel.empty() && !channelNamed(options.channel))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // A routing of the services that cannot be followed stops the start: going
    // on would send messages elsewhere than asked.
    const auto problems = ServiceRouting::problems(AppConfiguration::shared());
    for (const auto& problem : problems)
        std::fprintf(stderr, "walkie-talkie: configuration: %s\n", problem.c_str());
    if (!problems.empty())
        return 2;
    options.headless = options.headless || host->headless;
    host->headless = options.headless;
    if (!options.interfaces.empty())
        ::setenv(platform::MulticastDnsHost::kInterfacesVariable, options.interfaces.c_str(), 1);
    if (!options.home.empty()) {
        platform::FileManager::createDirectory(options.home, true, nullptr, 0700);
        ::setenv(platform::Directories::kHomeVariable, options.home.c_str(), 1);
    }
    if (options.headless) {
        // The environment's microphone, speaker and rate hold unless an option names another.
        auto audio = platform::AudioConfiguration::fromEnvironment();
        audio.backend = platform::AudioConfiguration::Backend::Simulated;
        if (!options.mic.empty())
            audio.microphoneFile = options.mic;
        if (!options.speaker.empty())
            audio.speakerFile = options.speaker;
        if (!audio.speakerSampleRate)
            audio.speakerSampleRate = kNetworkSampleRate;
        platform::AudioSystem::configure(audio);
    }
    // One application per home: a second start would share its stores, preferences and recordings
    // with the first. It says so and leaves with its own status; the first goes on undisturbed.
    std::filesystem::create_directories(platform::Directories::library());
    const platform::FileOwnerLock::Result instance =
        platform::FileOwnerLock::acquire(platform::Directories::library() + "/" + kInstanceLockName);
    if (instance.outcome == platform::FileOwnerLock::Outcome::HeldElsewhere) {
        std::fprintf(stderr, "walkie-talkie: already running with the home %s (%s); leaving\n",
                     platform::Directories::home().c_str(), instance.reason.c_str());
        return kAlreadyRunningStatus;
    }
    if (instance.outcome == platform::FileOwnerLock::Outcome::Refused) {
        std::fprintf(stderr, "walkie-talkie: cannot hold the home %s: %s\n", platform::Directories::home().c_str(),
                     instance.reason.c_str());
        return kLockRefusedStatus;
    }
    // Only a home that takes no lock file (read-only) runs without one: each store there keeps its own owner.
    if (instance.outcome == platform::FileOwnerLock::Outcome::Unavailable)
        std::fprintf(stderr, "walkie-talkie: %s\n", instance.reason.c_str());
    SoundManager::shared().setMuted(options.muteSounds);
    std::filesystem::create_directories(platform::Directories::documents());
    // Later starts map the pictures the first one decoded.
    platform::ui::Image::keepDecodingsIn(platform::Directories::caches() + "/Pictures");
    // The launcher (and the log sink it installs) outlives the application's windows.
    auto launcher = std::make_shared<Launcher>(options);
    int status = 1;
    try {
        status = platform::ui::ApplicationHost::run(launcher, *host);
    } catch (const platform::ui::LayoutError& error) {
        std::fprintf(stderr, "walkie-talkie: %s\n", error.what());
    }
    launcher->close();
    platform::Log::setSink(nullptr);
    return status;
}
