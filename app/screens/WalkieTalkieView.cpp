// The mode, the dial and the talk button's steps. The multi-player protocol
// is the session's (app/session).
#include "app/screens/WalkieTalkieView.h"

#include "app/audio/AudioEngine.h"
#include "app/audio/AudioPlayerUtil.h"
#include "app/controls/ChannelSelector.h"
#include "app/screens/MainThreadDelay.h"
#include "app/session/NetworkVoice.h"
#include "app/session/WalkieTalkieSession.h"
#include "app/screens/WalkieTalkieFace.h"
#include "app/services/LocalizationManager.h"
#include "app/services/SoundManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewAnimation.h"

#include <algorithm>

namespace screens {

using platform::ui::AffineTransform;
using platform::ui::Button;
using platform::ui::Image;

namespace {

constexpr double kPulseStageSeconds = 0.2;
constexpr double kPulseScale = 1.2;
constexpr double kAntennaWaveSeconds = 0.5;
constexpr const char* kBodyName = "body";

} // namespace

const std::vector<float>& WalkieTalkieView::channelRadians() {
    static const std::vector<float> radians{5.152f, 4.241f, 1.916f, 1.09f};
    return radians;
}

std::shared_ptr<WalkieTalkieView> WalkieTalkieView::create() {
    return std::shared_ptr<WalkieTalkieView>(new WalkieTalkieView());
}

WalkieTalkieView::WalkieTalkieView() : session_(session::WalkieTalkieSession::create()) {
    // The session lives as long as this view (the destructor lets go of this block).
    session_->OnTalkButtonEnabled = [this](bool enabled) { speakButtonEnabled_ = enabled; };
    bindOutlet("speakButton", speakButton_);
    bindOutlet("channelSelector", channelSelector_);
    bindOutlet("btnChannelBoy", btnChannelBoy_);
    bindOutlet("btnChannelGirl", btnChannelGirl_);
    bindOutlet("btnChannelEmail", btnChannelEmail_);
    bindOutlet("btnChannelMulti", btnChannelMulti_);
    bindOutlet("antennaView", antennaView_);
    bindOutlet("antennaWaveView", antennaWaveView_);
    bindAction("onSpeakButtonPushed:", [this](platform::ui::View*) { onSpeakButtonPushed(); });
    bindAction("onSpeakButtonReleased:", [this](platform::ui::View*) { onSpeakButtonReleased(); });
}

std::shared_ptr<platform::ui::View> WalkieTalkieView::loadFace() {
    static const bool registered = [] {
        platform::ui::ClassRegistry::registerView<WalkieTalkieFace>("WalkieTalkieFace");
        platform::ui::ClassRegistry::registerView<controls::ChannelSelector>("ChannelSelector");
        return true;
    }();
    (void)registered;
    auto views = platform::ui::Nib::load("WalkieTalkieView", this);
    if (views.empty())
        throw platform::ui::LayoutError("WalkieTalkieView.layout", "views", "no view");
    face_ = views.front();
    setup();
    return face_;
}

double WalkieTalkieView::bodyTop() const {
    if (!face_)
        return 0;
    for (const auto& part : face_->subviews())
        if (part->accessibilityIdentifier() == kBodyName)
            return part->frame().minY();
    return 0;
}

void WalkieTalkieView::setup() {
    channelButtons_.clear();
    for (const auto& button : {btnChannelBoy_, btnChannelGirl_, btnChannelEmail_, btnChannelMulti_})
        if (button)
            channelButtons_.push_back(button);
    for (const auto& button : {btnChannelGirl_, btnChannelEmail_}) {
        if (!button)
            continue;
        auto frame = button->frame();
        frame.origin.x += 0.5;
        button->setFrame(frame);
    }
    if (channelSelector_) {
        channelSelector_->setupWithNumbersOfChannels(4, channelRadians());
        std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
        channelSelector_->OnChannelSelected = [weak](int channel) {
            if (auto self = weak.lock())
                self->onChannelSelected(channel);
        };
        attachDialGestures();
    }
    auto& strings = LocalizationManager::sharedInstance();
    for (const auto& button : channelButtons_) {
        button->setImage(nullptr, platform::ui::kStateNormal);
        // The layout's titles are the English keys of the language folders.
        for (unsigned state : {platform::ui::kStateNormal, platform::ui::kStateSelected}) {
            const std::string title = button->titleForState(state);
            if (!title.empty())
                button->setTitle(strings.localizedStringForKey(title, title), state);
        }
        std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
        button->addAction(platform::ui::ControlEvent::TouchDown, [weak](platform::ui::Control& sender) {
            if (auto self = weak.lock())
                self->onChannelButtonTap(static_cast<Button&>(sender));
        });
    }
    if (antennaWaveView_) {
        antennaWaveView_->setHidden(true);
        antennaWaveView_->setImage(Image::animatedNamed("antenna-wave", kAntennaWaveSeconds));
    }
    if (speakButton_) {
        // In a window, a held Enter or Space holds the talk button as a finger does.
        speakButton_->setKeyEquivalents({platform::ui::Key::Return, platform::ui::Key::Space});
        std::weak_ptr<Button> button = speakButton_;
        speakButtonEnabled_.showOn([button](bool enabled) {
            if (auto shown = button.lock())
                shown->setEnabled(enabled);
        });
    }
    walkieTalkieMode_ = kModeNone;
}

void WalkieTalkieView::attachDialGestures() {
    using platform::ui::GestureRecognizer;
    using platform::ui::SwipeGestureRecognizer;
    using Step = void (controls::ChannelSelector::*)();
    // A tap walks the dial one position toward its end and back; a swipe
    // turns it up or down. Each clicks as a channel button does.
    const auto swipe = [](unsigned direction) {
        auto recognizer = std::make_shared<SwipeGestureRecognizer>();
        recognizer->direction = direction;
        return std::shared_ptr<GestureRecognizer>(recognizer);
    };
    const std::pair<std::shared_ptr<GestureRecognizer>, Step> gestures[] = {
        {std::make_shared<platform::ui::TapGestureRecognizer>(), &controls::ChannelSelector::onTap},
        {swipe(SwipeGestureRecognizer::Up), &controls::ChannelSelector::onSwipeUp},
        {swipe(SwipeGestureRecognizer::Down), &controls::ChannelSelector::onSwipeDown},
    };
    dialGestures_.clear();
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    for (const auto& [recognizer, step] : gestures) {
        recognizer->addAction([weak, step = step](GestureRecognizer&) {
            auto self = weak.lock();
            if (!self || !self->channelSelector_)
                return;
            self->playDialSwitchTappedSound();
            (self->channelSelector_.get()->*step)();
        });
        channelSelector_->addGestureRecognizer(recognizer);
        dialGestures_.push_back(recognizer);
    }
}

void WalkieTalkieView::setClickPassingThroughRect(const platform::ui::Rect& rect) {
    clickPassingThroughRect_ = rect;
    if (auto face = std::dynamic_pointer_cast<WalkieTalkieFace>(face_))
        face->setClickPassingThroughRect(rect);
}

WalkieTalkieView::~WalkieTalkieView() {
    session_->OnTalkButtonEnabled = nullptr;
    session_->stop();
    platform::Log::write("dealloc: WalkieTalkieView");
}

void WalkieTalkieView::setObserver(std::weak_ptr<WalkieTalkieObserver> observer) {
    observer_ = observer;
    session_->setObserver(std::move(observer));
}

void WalkieTalkieView::setAudioRecordingPath(const std::string& path) {
    audioRecordingPath_ = path;
    audioEngine_ = std::make_shared<app::AudioEngine>(path);
    audioEngine_->setDelegate(weak_from_this());
    session_->setVoice(std::make_shared<session::EngineVoice>(audioEngine_));
}

std::string WalkieTalkieView::recordingURL() const {
    return audioEngine_ ? audioEngine_->getFileURL().absoluteString() : std::string();
}

void WalkieTalkieView::playFromDisk() {
    if (walkieTalkieMode_ == kModeVoiceMessage && audioEngine_)
        audioEngine_->startPlayingFromDisk();
}

void WalkieTalkieView::setWalkieTalkieMode(int mode) {
    walkieTalkieMode_ = mode;
    switch (mode) {
    case kModeBoy:
    case kModeGirl:
        session_->stop();
        removeSpeakButtonAnimations();
        setSpeakButtonImages("wt-speakbt");
        speakButtonEnabled_ = true;
        break;
    case kModeVoiceMessage:
        session_->stop();
        speakButtonEnabled_ = true;
        setSpeakButtonImages("wt-recbt");
        break;
    case kModeMultiPlayer:
        removeSpeakButtonAnimations();
        setSpeakButtonImages("wt-speakbt");
        speakButtonEnabled_ = true;
        session_->start();
        break;
    default:
        platform::Log::writeFormat("model :%ld not supported", long(mode));
    }
}

void WalkieTalkieView::notifyChannelSwitched() {
    auto receiver = observer();
    switch (walkieTalkieMode_) {
    case kModeBoy:
    case kModeGirl:
        if (audioEngine_)
            audioEngine_->setHighQualityRecording(true);
        if (receiver)
            receiver->onCharacterChannelSelectedWithType(unsigned(walkieTalkieMode_));
        break;
    case kModeVoiceMessage:
        if (audioEngine_)
            audioEngine_->setHighQualityRecording(false);
        if (receiver)
            receiver->onEmailChannelSelected();
        break;
    case kModeMultiPlayer:
        if (receiver)
            receiver->onMultiPlayerChannelSelected();
        break;
    default:
        platform::Log::writeFormat("model :%ld not supported", long(walkieTalkieMode_));
    }
}

void WalkieTalkieView::setSpeakButtonImages(const char* base) {
    if (!speakButton_)
        return;
    const std::string name(base);
    speakButton_->setImage(Image::named(name), platform::ui::kStateNormal);
    speakButton_->setImage(Image::named(name + "-h"), platform::ui::kStateHighlighted);
    speakButton_->setImage(Image::named(name + "-d"), platform::ui::kStateDisabled);
}

void WalkieTalkieView::removeSpeakButtonAnimations() {
    if (speakButton_)
        speakButton_->layer().removeAllAnimations();
}

// --- Choosing the mode ------------------------------------------------------

void WalkieTalkieView::onChannelButtonTap(Button& button) {
    playDialSwitchTappedSound();
    channelButtonSelected(button);
}

void WalkieTalkieView::playDialSwitchTappedSound() {
    auto player = AudioPlayerUtil::audioPlayerAtPath(kDialSoundFile);
    if (player)
        player->play();
    dialSwitchTappedPlayer_ = player;
}

void WalkieTalkieView::channelButtonSelected(Button& button) {
    auto found =
        std::find_if(channelButtons_.begin(), channelButtons_.end(),
                     [&](const std::shared_ptr<Button>& candidate) { return candidate.get() == &button; });
    if (found == channelButtons_.end())
        return;
    const int index = int(found - channelButtons_.begin());
    if (index == walkieTalkieMode_)
        return;
    for (const auto& other : channelButtons_) {
        other->setSelected(false);
        other->setUserInteractionEnabled(true);
    }
    button.setSelected(true);
    button.setUserInteractionEnabled(false);
    if (channelSelector_)
        channelSelector_->setSelectedChannel(index + 1);
}

void WalkieTalkieView::onBoyGotSelected() {
    if (btnChannelBoy_)
        onChannelButtonTap(*btnChannelBoy_);
}

void WalkieTalkieView::selectDefault() {
    if (btnChannelBoy_)
        channelButtonSelected(*btnChannelBoy_);
}

void WalkieTalkieView::onChannelSelected(int channel) {
    if (channel != walkieTalkieMode_ + 1) {
        setWalkieTalkieMode(channel - 1);
        // Whether the dial was turned by a button or by hand, the chosen
        // channel's button rests and every other one can bring the child back.
        for (size_t i = 0; i < channelButtons_.size(); ++i) {
            const bool chosen = int(i) == channel - 1;
            channelButtons_[i]->setSelected(chosen);
            channelButtons_[i]->setUserInteractionEnabled(!chosen && otherButtonsEnabled_);
        }
        notifyChannelSwitched();
    }
    platform::Log::writeFormat("index clicked: %ld", long(channel - 1));
}

// --- The talk button's animations ---------------------------------------------

void WalkieTalkieView::pulseSpeakButton() {
    std::weak_ptr<Button> weak = speakButton_;
    // The pulse invites the press, so the button keeps taking touches while it runs.
    auto stage = [weak](double scale, std::function<void(bool)> then) {
        platform::ui::View::animate(
            kPulseStageSeconds, 0, platform::ui::AnimationOptions::AllowUserInteraction,
            [weak, scale] {
                if (auto button = weak.lock())
                    button->setTransform(AffineTransform::scale(scale));
            },
            std::move(then));
    };
    stage(kPulseScale, [stage](bool) {
        stage(1, [stage](bool) { stage(kPulseScale, [stage](bool) { stage(1, {}); }); });
    });
}

void WalkieTalkieView::resetSpeakButton() {
    if (speakButton_)
        speakButton_->setTransform(AffineTransform::identity());
}

void WalkieTalkieView::introAnimateSpeakButton() {
    if (!speakButton_)
        return;
    auto animation = platform::ui::BasicAnimation::make(platform::ui::LayerProperty::TransformScale, {}, 1.1, 0.5);
    animation->timingFunction =
        platform::ui::TimingFunction::named(platform::ui::TimingFunction::Curve::EaseInEaseOut);
    animation->autoreverses = true;
    animation->repeatCount = platform::ui::Animation::kRepeatForever;
    speakButton_->layer().addAnimation(animation, kIntroAnimationKey);
}

void WalkieTalkieView::stopIntroAnimateSpeakButton() {
    if (speakButton_)
        speakButton_->layer().removeAnimation(kIntroAnimationKey);
}

void WalkieTalkieView::setAntennaWaveShown(bool shown) {
    antennaWaveShown_ = shown;
    if (antennaWaveView_)
        antennaWaveView_->setHidden(!shown);
}

void WalkieTalkieView::updateSpeakEnabled(bool enabled) {
    speakButtonEnabled_ = enabled;
    updateOtherButtonsEnabled(enabled);
}

void WalkieTalkieView::updateOtherButtonsEnabled(bool enabled) {
    otherButtonsEnabled_ = enabled;
    for (const auto& button : channelButtons_)
        if (!button->isSelected())
            button->setUserInteractionEnabled(enabled);
    // The dial changes the mode as the buttons do, so it rests while they do.
    for (const auto& gesture : dialGestures_)
        gesture->setEnabled(enabled);
}

// --- The talk button ---------------------------------------------------------

void WalkieTalkieView::onSpeakButtonPushed() {
    const uint64_t press = ++press_;
    pressPending_ = true;
    releasedBeforeTalk_ = false;
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    SoundManager::shared().requestRecordingPermission([weak, press](bool granted) {
        if (auto self = weak.lock())
            self->recordPermissionAnswered(press, granted);
    });
}

void WalkieTalkieView::recordPermissionAnswered(uint64_t press, bool granted) {
    if (press != press_ || !pressPending_)
        return;
    if (!granted) {
        platform::Log::write("RECORD NOT AUTHORIZED");
        const std::string application = platform::Bundle::main()
                                            .objectForInfoDictionaryKey(platform::kBundleNameKey)
                                            .stringOr("walkie-talkie");
        auto& strings = LocalizationManager::sharedInstance();
        auto alert = std::make_shared<platform::ui::AlertView>(
            strings.localizedStringForKey("Unable to record", "Unable to record"),
            "Please allow " + application +
                " to access your microphone from your device menu: "
                "\"Settings\"->\"Privacy\"->\"Microphone\".",
            std::weak_ptr<platform::ui::AlertViewDelegate>(), strings.localizedStringForKey("OK", "OK"));
        alert->show();
        pressPending_ = false;
        if (releasedBeforeTalk_)
            releaseTalk();
        return;
    }
    platform::Log::write("RECORD AUTHORIZED");
    prepareAudioRecording();
}

void WalkieTalkieView::prepareAudioRecording() {
    SoundManager::shared().stopAll();
    playSpeakButtonPushedSound();
    updateOtherButtonsEnabled(false);
    stopIntroAnimateSpeakButton();
}

void WalkieTalkieView::playSpeakButtonPushedSound() {
    if (speakPushedPlayer_)
        speakPushedPlayer_->stop();
    auto sound = talkSoundFactory_();
    speakPushedPlayer_ = sound;
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    std::weak_ptr<TalkSound> weakSound = sound;
    sound->play([weak, weakSound] {
        auto self = weak.lock();
        auto played = weakSound.lock();
        if (self && played)
            self->talkSoundDidFinish(played);
    });
}

void WalkieTalkieView::talkSoundDidFinish(const std::shared_ptr<TalkSound>& sound) {
    if (sound != speakPushedPlayer_ || !pressPending_)
        return;
    pressPending_ = false;
    startTalk();
    // Let go while the talk sound played: the talk ends as if released now,
    // so the microphone never streams without the button held.
    if (releasedBeforeTalk_)
        releaseTalk();
}

void WalkieTalkieView::startTalk() {
    auto receiver = observer();
    switch (walkieTalkieMode_) {
    case kModeBoy:
    case kModeGirl: {
        const auto type = unsigned(walkieTalkieMode_);
        if (receiver)
            receiver->onPrepareToSpeakCharacter(type);
        setAntennaWaveShown(true);
        if (walkieTalkieMode_ == kModeBoy && speakPushedPlayer_)
            speakPushedPlayer_->stop();
        if (audioEngine_)
            audioEngine_->startRecordingToDisk();
        if (receiver)
            receiver->onCharacterSpeakStarted(type);
        break;
    }
    case kModeVoiceMessage:
        setAntennaWaveShown(true);
        removeSpeakButtonAnimations();
        if (receiver)
            receiver->onVoiceRecordingWillStart();
        if (audioEngine_)
            audioEngine_->startRecordingToDisk();
        if (receiver)
            receiver->onVoiceRecordingDidStart();
        break;
    case kModeMultiPlayer:
        setAntennaWaveShown(true);
        session_->beginTalk();
        break;
    default:
        platform::Log::writeFormat("model :%d not supported", walkieTalkieMode_);
    }
}

void WalkieTalkieView::onSpeakButtonReleased() {
    if (pressPending_) {
        releasedBeforeTalk_ = true;
        return;
    }
    releaseTalk();
}

void WalkieTalkieView::releaseTalk() {
    if (walkieTalkieMode_ != kModeMultiPlayer) {
        stopAfterShortDelay(walkieTalkieMode_);
        return;
    }
    // The voice just before the release still goes out.
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    afterDelayOnMainThread(kStopSendingDelay, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->updateOtherButtonsEnabled(true);
        self->setAntennaWaveShown(false);
        self->session_->endTalk();
    });
}

void WalkieTalkieView::stopAfterShortDelay(int mode) {
    updateSpeakEnabled(false);
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    const double wait = mode == kModeVoiceMessage ? kStopVoiceRecordingDelay : kStopRecordingDelay;
    afterDelayOnMainThread(wait, [weak, mode] {
        auto self = weak.lock();
        if (!self)
            return;
        if (self->audioEngine_)
            self->audioEngine_->stopRecordingToDisk();
        afterDelayOnMainThread(kButtonsBackDelay, [weak, mode] {
            auto self = weak.lock();
            if (!self)
                return;
            self->setAntennaWaveShown(false);
            self->updateOtherButtonsEnabled(true);
            self->updateSpeakEnabled(true);
            // The recording belongs to the mode it was made in: a mode chosen
            // meanwhile must not receive it as its own.
            if (mode != self->walkieTalkieMode_)
                return;
            auto receiver = self->observer();
            if (!receiver)
                return;
            if (mode == kModeVoiceMessage)
                receiver->onVoiceRecordingDidFinish();
            else if (mode == kModeBoy || mode == kModeGirl)
                receiver->onCharacterSpeakStopped(unsigned(mode));
        });
    });
}

// --- The audio engine's reports ----------------------------------------------

void WalkieTalkieView::audioDataReadyToSend(const platform::Data& data) {
    session_->audioDataReadyToSend(data);
}

void WalkieTalkieView::onNetworkPlaybackDidFinish() {
    session_->playbackDidFinish();
}

std::optional<platform::Data> WalkieTalkieView::getAudioDataWithMaxLength(unsigned maxLength) {
    return session_->audioToPlay(maxLength);
}

bool WalkieTalkieView::audioDetectedAboveThreshold() {
    if (auto receiver = observer())
        receiver->onCharacterAudioDetected();
    return true;
}

} // namespace screens
