// The face, the dial and the channel buttons; the workings are the
// controller's (app/session).
#include "app/screens/WalkieTalkieView.h"

#include "app/audio/AudioPlayerUtil.h"
#include "app/controls/ChannelSelector.h"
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
// Compared with the accessibility identifiers of the face's parts in bodyTop(), so it has to match
// the name used in the layout.
constexpr const char* kBodyName = "body";
constexpr const char* kObject = "WalkieTalkieView";

// The application's services behind the talk button.
session::WalkieTalkieController::Services applicationServices() {
    // The callbacks capture nothing and fetch the shared managers only when called, whereas the
    // application name and the talk sound are settled here, once for each view.
    session::WalkieTalkieController::Services services;
    services.requestRecordPermission = [](std::function<void(bool)> answer) {
        SoundManager::shared().requestRecordingPermission(std::move(answer));
    };
    services.silenceOtherSounds = [] { SoundManager::shared().stopAll(); };
    services.localized = [](const std::string& key) {
        return LocalizationManager::sharedInstance().localizedStringForKey(key, key);
    };
    services.applicationName =
        platform::Bundle::main().objectForInfoDictionaryKey(platform::kBundleNameKey).stringOr("walkie-talkie");
    services.talkSound = session::bundledTalkSound(WalkieTalkieView::kTalkSoundFile);
    return services;
}

} // namespace

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. The four entries have to agree with the channel count that setup() gives the dial.
const std::vector<float>& WalkieTalkieView::channelRadians() {
    static const std::vector<float> radians{5.152f, 4.241f, 1.916f, 1.09f};
    return radians;
}

// Uses new because the constructor is protected, which std::make_shared could not reach.
std::shared_ptr<WalkieTalkieView> WalkieTalkieView::create() {
    return std::shared_ptr<WalkieTalkieView>(new WalkieTalkieView());
}

// Only names the outlets and actions; the outlets stay null until loadFace() passes this object to
// the layout loader as owner. The names must match the layout's. The presenter cannot be set here,
// because weak_from_this() yields nothing before a shared pointer owns the object.
WalkieTalkieView::WalkieTalkieView() : controller_(Controller::create(applicationServices())) {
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

// The order matters: the classes are registered before the layout is loaded, loading fills the
// outlets that setup() works on, and the controller gets its presenter last, when the buttons it
// will address are ready.
std::shared_ptr<platform::ui::View> WalkieTalkieView::loadFace() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    // A static initializer runs once per process, so further views do not register the classes
    // again.
    static const bool registered = [] {
        platform::ui::ClassRegistry::registerView<WalkieTalkieFace>("WalkieTalkieFace");
        platform::ui::ClassRegistry::registerView<controls::ChannelSelector>("ChannelSelector");
        return true;
    }();
    (void)registered;
    auto views = platform::ui::Nib::load("WalkieTalkieView", this);
    // Thrown before face_ is assigned, so a failed load leaves the earlier value of face_ in
    // place.
    if (views.empty())
        throw platform::ui::LayoutError("WalkieTalkieView.layout", "views", "no view");
    face_ = views.front();
    setup();
    controller_->setPresenter(weak_from_this());
    return face_;
}

// Looks at the face's direct subviews only and takes the first match. A result of 0 can also mean
// that no part bears the name.
double WalkieTalkieView::bodyTop() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    if (!face_)
        return 0;
    for (const auto& part : face_->subviews())
        if (part->accessibilityIdentifier() == kBodyName)
            return part->frame().minY();
    return 0;
}

void WalkieTalkieView::setup() {
    channelButtons_.clear();
    // The order here is a rule: channelButtonSelected() and onChannelSelected() take a button's
    // position as its mode and the position plus one as its dial channel. The email button, for
    // example, is at position 2, which makes it mode 2 and channel 3.
    for (const auto& button : {btnChannelBoy_, btnChannelGirl_, btnChannelEmail_, btnChannelMulti_})
        if (button)
            channelButtons_.push_back(button);
    // The shift is relative to the current frame, so running this again on the same buttons would
    // move them a further half unit.
    for (const auto& button : {btnChannelGirl_, btnChannelEmail_}) {
        if (!button)
            continue;
        auto frame = button->frame();
        frame.origin.x += 0.5;
        button->setFrame(frame);
    }
    if (channelSelector_) {
        channelSelector_->setupWithNumbersOfChannels(4, channelRadians());
        // The view holds the dial and the dial holds this callback; a strong pointer in it would
        // close a cycle and the view would never be released.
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
            // The title now on the button serves as the lookup key, so this has to run while the
            // layout's own titles are still there. States without a title are left alone.
            const std::string title = button->titleForState(state);
            if (!title.empty())
                button->setTitle(strings.localizedStringForKey(title, title), state);
        }
        std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
        // Acts as the finger goes down, not on release. The action is added to Button objects
        // alone, which is what the downcast of the sender relies on. The weak pointer again keeps
        // the button from owning the view.
        button->addAction(platform::ui::ControlEvent::TouchDown, [weak](platform::ui::Control& sender) {
            if (auto self = weak.lock())
                self->onChannelButtonTap(static_cast<Button&>(sender));
        });
    }
    if (antennaWaveView_) {
        // Hidden until the controller asks for the wave through showAntennaWave().
        antennaWaveView_->setHidden(true);
        antennaWaveView_->setImage(Image::animatedNamed("antenna-wave", kAntennaWaveSeconds));
    }
    // In a window, a held Enter or Space holds the talk button as a finger does.
    if (speakButton_)
        speakButton_->setKeyEquivalents({platform::ui::Key::Return, platform::ui::Key::Space});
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
    // Pairs each recognizer with the dial method it triggers, so that one loop can wire all three
    // in the same way.
    const std::pair<std::shared_ptr<GestureRecognizer>, Step> gestures[] = {
        {std::make_shared<platform::ui::TapGestureRecognizer>(), &controls::ChannelSelector::onTap},
        {swipe(SwipeGestureRecognizer::Up), &controls::ChannelSelector::onSwipeUp},
        {swipe(SwipeGestureRecognizer::Down), &controls::ChannelSelector::onSwipeDown},
    };
    // The recognizers are kept so that showOtherButtonsEnabled() can switch them on and off; those
    // of an earlier face are dropped first.
    dialGestures_.clear();
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    for (const auto& [recognizer, step] : gestures) {
        // The init-capture copies the method pointer into the action; a structured binding cannot
        // be captured by its plain name before C++20, and a reference would dangle once the table
        // is gone.
        recognizer->addAction([weak, step = step](GestureRecognizer&) {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, kObject);
            if (!self->channelSelector_)
                return;
            // The click is made here because onChannelSelected(), where the dial's reports arrive,
            // plays no sound itself.
            self->playDialSwitchTappedSound();
            (self->channelSelector_.get()->*step)();
        });
        channelSelector_->addGestureRecognizer(recognizer);
        dialGestures_.push_back(recognizer);
    }
}

void WalkieTalkieView::setClickPassingThroughRect(const platform::ui::Rect& rect) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    // The cast gives null both without a face and when the layout's first view is of another
    // class; the rectangle is then ignored.
    if (auto face = std::dynamic_pointer_cast<WalkieTalkieFace>(face_))
        face->setClickPassingThroughRect(rect);
}

WalkieTalkieView::~WalkieTalkieView() {
    platform::Log::write("dealloc: WalkieTalkieView");
}

// --- The controller's, for the screens ------------------------------------------

void WalkieTalkieView::setObserver(std::weak_ptr<session::WalkieTalkieObserver> observer) {
    controller_->setObserver(std::move(observer));
}

void WalkieTalkieView::setAudioRecordingPath(const std::string& path) { controller_->setAudioRecordingPath(path); }
const std::string& WalkieTalkieView::audioRecordingPath() const { return controller_->audioRecordingPath(); }
std::shared_ptr<app::AudioEngine> WalkieTalkieView::audioEngine() const { return controller_->audioEngine(); }
std::string WalkieTalkieView::recordingURL() const { return controller_->recordingURL(); }
void WalkieTalkieView::playFromDisk() { controller_->playFromDisk(); }

void WalkieTalkieView::setTalkSoundFactory(session::TalkSoundFactory factory) {
    controller_->setTalkSoundFactory(std::move(factory));
}

int WalkieTalkieView::walkieTalkieMode() const { return controller_->mode(); }
// setWalkieTalkieMode() does not call this. onChannelSelected() does so once the mode and the
// buttons are up to date; code that sets the mode directly has to call it if the choice should be
// announced.
void WalkieTalkieView::notifyChannelSwitched() { controller_->notifyModeChosen(); }
const std::shared_ptr<session::WalkieTalkieSession>& WalkieTalkieView::session() const { return controller_->session(); }

bool WalkieTalkieView::isSpeakButtonEnabled() const { return controller_->isTalkButtonEnabled(); }
bool WalkieTalkieView::areOtherButtonsEnabled() const { return controller_->areOtherButtonsEnabled(); }
bool WalkieTalkieView::isAntennaWaveShown() const { return controller_->isAntennaWaveShown(); }
void WalkieTalkieView::updateSpeakEnabled(bool enabled) { controller_->setTalkEnabled(enabled); }

void WalkieTalkieView::onSpeakButtonPushed() { controller_->pressTalk(); }
void WalkieTalkieView::onSpeakButtonReleased() { controller_->releaseTalk(); }

void WalkieTalkieView::setWalkieTalkieMode(int mode) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    // Only the talk button's look depends on the case. Any other value, kModeNone included, keeps
    // the current pictures, and the controller is given the mode either way.
    switch (mode) {
    case kModeBoy:
    case kModeGirl:
    case kModeMultiPlayer:
        removeSpeakButtonAnimations();
        setSpeakButtonImages("wt-speakbt");
        break;
    // Running animations are left alone here, unlike in the cases above; they end when a press is
    // accepted or a voice recording starts.
    case kModeVoiceMessage:
        setSpeakButtonImages("wt-recbt");
        break;
    default:
        break;
    }
    controller_->setMode(mode);
}

void WalkieTalkieView::setSpeakButtonImages(const char* base) {
    if (!speakButton_)
        return;
    // The three pictures share a base name: "wt-recbt" gives "wt-recbt" for normal, "wt-recbt-h"
    // for highlighted and "wt-recbt-d" for disabled.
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
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    playDialSwitchTappedSound();
    channelButtonSelected(button);
}

void WalkieTalkieView::playDialSwitchTappedSound() {
    auto player = AudioPlayerUtil::audioPlayerAtPath(kDialSoundFile);
    if (player)
        player->play();
    // Keeps the player alive after this call returns; the next click replaces it. Without a player
    // the switch is silent and the field becomes null.
    dialSwitchTappedPlayer_ = player;
}

void WalkieTalkieView::channelButtonSelected(Button& button) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    // Buttons are matched by identity, and one that is not a channel button is ignored.
    auto found =
        std::find_if(channelButtons_.begin(), channelButtons_.end(),
                     [&](const std::shared_ptr<Button>& candidate) { return candidate.get() == &button; });
    if (found == channelButtons_.end())
        return;
    const int index = int(found - channelButtons_.begin());
    // Choosing the mode that is already on changes nothing, neither the buttons nor the dial.
    if (index == walkieTalkieMode())
        return;
    for (const auto& other : channelButtons_) {
        other->setSelected(false);
        other->setUserInteractionEnabled(true);
    }
    button.setSelected(true);
    // The chosen button stops taking touches until another channel is chosen.
    button.setUserInteractionEnabled(false);
    // The mode is not set in this method: that happens in onChannelSelected(), when the dial
    // reports the channel. The girl button at index 1, for example, asks for channel 2, and that
    // report sets mode 1.
    if (channelSelector_)
        channelSelector_->setSelectedChannel(index + 1);
}

void WalkieTalkieView::onBoyGotSelected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    if (btnChannelBoy_)
        onChannelButtonTap(*btnChannelBoy_);
}

// Makes the same choice as onBoyGotSelected() but without the dial's click, since it skips
// onChannelButtonTap().
void WalkieTalkieView::selectDefault() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    if (btnChannelBoy_)
        channelButtonSelected(*btnChannelBoy_);
}

void WalkieTalkieView::onChannelSelected(int channel) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    // Channels count from 1 and modes from 0. A report of the channel already in force is only
    // logged, so the observer is not told twice.
    if (channel != walkieTalkieMode() + 1) {
        setWalkieTalkieMode(channel - 1);
        // Whether the dial was turned by a button or by hand, the chosen
        // channel's button rests and every other one can bring the child back.
        for (size_t i = 0; i < channelButtons_.size(); ++i) {
            const bool chosen = int(i) == channel - 1;
            channelButtons_[i]->setSelected(chosen);
            // Read after the mode has been set, so it reflects the controller's state in the new
            // mode. With channel 3, button 2 is selected and rests, while 0, 1 and 3 take touches
            // only if the controller currently allows it.
            channelButtons_[i]->setUserInteractionEnabled(!chosen && controller_->areOtherButtonsEnabled());
        }
        // Comes last, so an observer that looks at the view finds the new mode and the matching
        // buttons.
        notifyChannelSwitched();
    }
    platform::Log::writeFormat("index clicked: %ld", long(channel - 1));
}

// --- The talk button's animations ---------------------------------------------

void WalkieTalkieView::pulseSpeakButton() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    // The stages outlive this call, so they hold the button weakly; if it goes away, the remaining
    // ones have nothing to scale.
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
    // Each stage starts the next from its completion, giving the scales 1.2, 1, 1.2, 1. The
    // completion's flag is ignored, so the chain goes on whatever it says. The closures hold stage
    // by value because the local one is gone by then.
    stage(kPulseScale, [stage](bool) {
        stage(1, [stage](bool) { stage(kPulseScale, [stage](bool) { stage(1, {}); }); });
    });
}

// Sets the transform only and cancels nothing: a pulse still under way applies its own scale again
// at its next stage, and the intro animation stays on the layer.
void WalkieTalkieView::resetSpeakButton() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    if (speakButton_)
        speakButton_->setTransform(AffineTransform::identity());
}

void WalkieTalkieView::introAnimateSpeakButton() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    if (!speakButton_)
        return;
    auto animation = platform::ui::BasicAnimation::make(platform::ui::LayerProperty::TransformScale, {}, 1.1, 0.5);
    animation->timingFunction =
        platform::ui::TimingFunction::named(platform::ui::TimingFunction::Curve::EaseInEaseOut);
    animation->autoreverses = true;
    // Never ends by itself; it takes stopIntroAnimateSpeakButton() or
    // removeSpeakButtonAnimations() to remove it.
    animation->repeatCount = platform::ui::Animation::kRepeatForever;
    speakButton_->layer().addAnimation(animation, kIntroAnimationKey);
}

// Removes just the animation under the intro's key, whereas removeSpeakButtonAnimations() clears
// the whole layer.
void WalkieTalkieView::stopIntroAnimateSpeakButton() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    if (speakButton_)
        speakButton_->layer().removeAnimation(kIntroAnimationKey);
}

// --- Presenting the controller's state ----------------------------------------

void WalkieTalkieView::showTalkButtonEnabled(bool enabled) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    if (speakButton_)
        speakButton_->setEnabled(enabled);
}

void WalkieTalkieView::showOtherButtonsEnabled(bool enabled) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    // The selected button is skipped because it has to stay untouchable while its channel is on;
    // enabling it here would undo what onChannelSelected() set.
    for (const auto& button : channelButtons_)
        if (!button->isSelected())
            button->setUserInteractionEnabled(enabled);
    // The dial changes the mode as the buttons do, so it rests while they do.
    for (const auto& gesture : dialGestures_)
        gesture->setEnabled(enabled);
}

void WalkieTalkieView::showAntennaWave(bool shown) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    if (antennaWaveView_)
        antennaWaveView_->setHidden(!shown);
}

// The intro animation draws attention to the button, so it stops as soon as the controller takes a
// press.
void WalkieTalkieView::pressAccepted() { stopIntroAnimateSpeakButton(); }

void WalkieTalkieView::voiceRecordingStarting() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    removeSpeakButtonAnimations();
}

void WalkieTalkieView::showRecordingRefused(const session::RecordingRefusal& refusal) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kObject);
    // The texts come ready from the controller. The empty delegate means that no answer from the
    // alert comes back to this view.
    auto alert = std::make_shared<platform::ui::AlertView>(refusal.title, refusal.message,
                                                           std::weak_ptr<platform::ui::AlertViewDelegate>(), refusal.button);
    alert->show();
}

} // namespace screens
