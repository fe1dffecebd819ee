#include "app/screens/SinglePlayerView.h"

#include "app/audio/AudioPlayerUtil.h"
#include "app/audio/RDDistortPlayer.h"
#include "app/screens/BaseViewController.h"
#include "app/screens/VoiceEffect.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/VolumeManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Storyboard.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace screens {

using platform::ui::AffineTransform;
using platform::ui::AnimationOptions;
using platform::ui::Image;
using platform::ui::ImageView;
using platform::ui::View;

namespace {

constexpr float kIdleSpeed = 0.5f;
constexpr float kActSpeed = 1.0f;
constexpr float kRepeatSpeed = 0.6f;
// Each name list has two entries, and each entry's cycle lasts half a second per entry at speed 1.
constexpr double kSecondsPerEntry = 0.5;
// How far the character stays in view when it slides down.
constexpr double kSlideVisiblePart = 20;

double cycleSeconds(const SinglePlayerView::NameList& names, float speed) {
    return double(names.size()) * kSecondsPerEntry / double(speed);
}

uint32_t randomNumber() {
    static std::mt19937 generator{std::random_device{}()};
    return uint32_t(generator());
}

std::string clipName(const std::string& prefix, int number) {
    return prefix + std::to_string(number) + ".mp3";
}

// Hears the end of the tune-in flicker for the view, which the animation must not keep alive.
class FlickerDelegate : public platform::ui::AnimationDelegate {
public:
    explicit FlickerDelegate(std::weak_ptr<SinglePlayerView> view) : view_(std::move(view)) {}
    void animationDidStop(const platform::ui::Animation& animation, bool finished) override {
        if (auto view = view_.lock())
            view->animationDidStop(animation, finished);
    }

private:
    std::weak_ptr<SinglePlayerView> view_;
};

} // namespace

void SinglePlayerView::registerLayoutClasses() {
    static const bool registered = [] {
        platform::ui::ClassRegistry::registerView<SinglePlayerView>("SinglePlayerView");
        return true;
    }();
    (void)registered;
}

std::shared_ptr<SinglePlayerView> SinglePlayerView::loadFromNib() {
    registerLayoutClasses();
    auto views = platform::ui::Nib::load(kNibName, nullptr);
    auto view = views.empty() ? nullptr : std::dynamic_pointer_cast<SinglePlayerView>(views.front());
    if (!view)
        throw platform::ui::LayoutError(std::string(kNibName) + ".layout", "views[0]",
                                        "the first view is no SinglePlayerView");
    view->awakeFromNib();
    return view;
}

SinglePlayerView::SinglePlayerView(const platform::ui::Rect& frame) : WalkieTalkieBaseView(frame) {}

SinglePlayerView::~SinglePlayerView() {
    stopObservingVolume();
    for (const auto& timer : {stopTimer_, phaseTimer_})
        if (timer)
            timer->invalidate();
    stopPlayer(talkeToMePlayer_);
    stopPlayer(player_);
    stopReplay();
    platform::Log::write("dealloc : SinglePlayerView");
}

std::weak_ptr<SinglePlayerView> SinglePlayerView::weakSelf() {
    return std::static_pointer_cast<SinglePlayerView>(shared_from_this());
}

void SinglePlayerView::awakeFromNib() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (awake_)
        return;
    awake_ = true;
    auto part = [this](const char* name) -> std::shared_ptr<View> {
        View* found = viewWithIdentifier(name);
        return found && found != this ? found->shared_from_this() : nullptr;
    };
    photoViewContainer_ = part("photoViewContainer");
    characterImgView_ = std::dynamic_pointer_cast<ImageView>(part("characterImgView"));
    tuneinView_ = std::dynamic_pointer_cast<ImageView>(part("tuneinView"));
    // A nib without a part still gives a working screen: the part fills the view.
    if (!photoViewContainer_) {
        photoViewContainer_ = std::make_shared<View>(bounds());
        photoViewContainer_->setBackgroundColor(platform::ui::Color::clear());
        addSubview(photoViewContainer_);
    }
    for (auto* slot : {&characterImgView_, &tuneinView_}) {
        if (!*slot) {
            *slot = std::make_shared<ImageView>(photoViewContainer_->bounds());
            photoViewContainer_->addSubview(*slot);
        }
    }

    characterImgView_->setImage(nullptr);
    lastCharacterType_ = 0;
    tuneinView_->setImage(nullptr);
    tuneinView_->setHidden(true);
    tuneinAnimationImages_.clear();
    for (int frame = 1; frame <= kTuneinFrames; ++frame)
        if (auto image = Image::named("tunein" + std::to_string(frame)))
            tuneinAnimationImages_.push_back(std::move(image));

    std::weak_ptr<SinglePlayerView> weak = weakSelf();
    characterIdleTapGesture_ =
        std::make_shared<platform::ui::TapGestureRecognizer>([weak](platform::ui::GestureRecognizer&) {
            if (auto self = weak.lock())
                self->onPressCharacter();
        });
    characterImgView_->addGestureRecognizer(characterIdleTapGesture_);
    characterImgView_->setUserInteractionEnabled(true);
}

ImageView& SinglePlayerView::character() {
    awakeFromNib();
    return *characterImgView_;
}

ImageView& SinglePlayerView::tunein() {
    awakeFromNib();
    return *tuneinView_;
}

void SinglePlayerView::didMoveToSuperview() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    WalkieTalkieBaseView::didMoveToSuperview();
    if (superview())
        awakeFromNib();
}

platform::ui::View* SinglePlayerView::hitTest(platform::ui::Point point, const platform::ui::Event* event) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    View* hit = WalkieTalkieBaseView::hitTest(point, event);
    return hit == this || hit == photoViewContainer_.get() ? nullptr : hit;
}

void SinglePlayerView::setLastCharacterType(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (type > 1) {
        platform::Log::writeFormat("character type %u not supported", type);
        return;
    }
    lastCharacterType_ = type;
}

// ---- The character events ----

void SinglePlayerView::onCharacterChannelSelectedWithType(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (type > 1) {
        platform::Log::writeFormat("character type %u not supported", type);
        return;
    }
    observeVolume();
    checkVolumeStatus();
    updateErrorView();
    character().setAlpha(0);
    lastCharacterType_ = type;
    setSinglePlayerMode(kModeNone);
    setSinglePlayerMode(kModeWaiting);
    displayCharacterView();
}

void SinglePlayerView::onPrepareToSpeakCharacter(unsigned) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (singlePlayerMode_ == kModeListening || singlePlayerMode_ == kModeRepeating ||
        singlePlayerMode_ == kModeReplying) {
        reset();
        platform::Log::write("ABORT! ABORT! NEW RECORDING STARTS RIGHT NOW!");
    }
}

void SinglePlayerView::onCharacterSpeakStarted(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    setLastCharacterType(type);
    setSinglePlayerMode(kModeListening);
    AnalyticsManager::shared().characterWalkieTalkiePlayed(type);
}

void SinglePlayerView::onCharacterAudioDetected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    animateCharacter(resources_.waiting, kIdleSpeed);
}

void SinglePlayerView::onCharacterSpeakStoppedAndClipWasSilent(unsigned) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    setSinglePlayerMode(kModeWaiting);
}

void SinglePlayerView::onCharacterSpeakStopped(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    setLastCharacterType(type);
    setSinglePlayerMode(kModeRepeating);
}

void SinglePlayerView::reset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    WalkieTalkieBaseView::reset();
    stopObservingVolume();
    stopPlayer(talkeToMePlayer_);
    stopPlayer(player_);
    stopReplay();
    if (stopTimer_)
        stopTimer_->invalidate();
    if (onUpdateErrorView_)
        onUpdateErrorView_(0.0f);
}

// ---- States ----

void SinglePlayerView::setSinglePlayerMode(int m) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (m == singlePlayerMode_)
        return;
    singlePlayerMode_ = m;
    switch (m) {
    case kModeWaiting:
        stopBackgroundAnimation();
        animateCharacter(resources_.waiting, kIdleSpeed);
        startIdleAnimation();
        setTapEnabled(true);
        callIfSet(onHideGradientBackground());
        break;
    case kModeListening:
        startBackgroundAnimation();
        setTapEnabled(false);
        animateCharacter(resources_.listening, kActSpeed);
        stopPlayer(talkeToMePlayer_);
        stopIdleAnimation();
        stopPlayer(player_);
        callIfSet(onShowGradientBackground());
        break;
    case kModeRepeating:
        stopBackgroundAnimation();
        setTapEnabled(false);
        animateCharacterTwoPhase(resources_.repeatingFirst, resources_.repeatingSecond, kRepeatSpeed);
        playDistorted();
        callIfSet(onHideGradientBackground());
        break;
    case kModeReplying:
        setTapEnabled(false);
        animateCharacter(resources_.replying, kActSpeed);
        animateBubbleOfType(lastCharacterType_);
        break;
    default:
        break;
    }
}

// ---- Animations ----

void SinglePlayerView::animateCharacter(const NameList& names, float speed) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    character().setHighlighted(false);
    character().setImage(Image::animatedNamed(names[lastCharacterType_], cycleSeconds(names, speed)));
}

void SinglePlayerView::animateCharacterTwoPhase(const NameList& first, const NameList& second, float speed) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    character().setHighlightedImage(
        Image::animatedNamed(first[lastCharacterType_], cycleSeconds(first, speed)));
    character().setImage(Image::animatedNamed(second[lastCharacterType_], cycleSeconds(second, speed)));
    character().setHighlighted(true);
    // A second phase still due from an earlier clip would cut this one's first phase short.
    if (phaseTimer_)
        phaseTimer_->invalidate();
    std::weak_ptr<SinglePlayerView> weak = weakSelf();
    phaseTimer_ = platform::Timer::scheduled(cycleSeconds(first, speed), false, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->unHighlightCharacter();
    });
    platform::Log::write("listen animation phase 1");
}

void SinglePlayerView::unHighlightCharacter() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    platform::Log::write("listen animation phase 2");
    character().setHighlighted(false);
}

void SinglePlayerView::displayCharacterView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    tunein().setHidden(false);
    if (tuneinAnimationImages_.empty()) {
        // Nothing to flicker: the character comes at once.
        tunein().setHidden(true);
        View::animate(kFadeInSeconds, 0, AnimationOptions::CurveEaseOut, [this] { character().setAlpha(1); });
        return;
    }
    std::vector<platform::ui::AnimationValue> frames(tuneinAnimationImages_.begin(),
                                                     tuneinAnimationImages_.end());
    auto flicker =
        platform::ui::KeyframeAnimation::make(platform::ui::LayerProperty::Contents, std::move(frames), kTuneinSeconds,
                                              platform::ui::KeyframeAnimation::CalculationMode::Discrete);
    flicker->repeatCount = 1;
    flicker->setValue(kTuneinAnimationIdKey, kTuneinAnimationId);
    flicker->setValue("flicker", ++flicker_);
    flicker->delegate = std::make_shared<FlickerDelegate>(weakSelf());
    tunein().layer().addAnimation(flicker, kTuneinAnimationKey);
}

void SinglePlayerView::animationDidStop(const platform::ui::Animation& animation, bool) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (animation.value(kTuneinAnimationIdKey).stringOr() != kTuneinAnimationId)
        return;
    // A flicker replaced by a newer one: the newer one ends the tune-in.
    if (animation.value("flicker").integerValue() != flicker_)
        return;
    platform::Log::write(kTuneinAnimationId);
    tunein().setHidden(true);
    tunein().layer().removeAnimation(kTuneinAnimationKey);
    character().setAlpha(0);
    View::animate(kFadeInSeconds, 0, AnimationOptions::CurveEaseOut, [this] { character().setAlpha(1); });
}

void SinglePlayerView::hideCharacterView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    character().setAlpha(0);
}

void SinglePlayerView::hideCharacterView(Block completion) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    const double down = character().frame().size.height - kSlideVisiblePart;
    View::animate(
        kSlideSeconds, 0, AnimationOptions::CurveEaseOut,
        [this, down] { character().setTransform(AffineTransform::translation(0, down)); },
        [completion = std::move(completion)](bool) {
            if (completion)
                completion();
        });
}

void SinglePlayerView::showCharacterView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    View::animate(kSlideSeconds, 0, AnimationOptions::CurveEaseIn,
                  [this] { character().setTransform(AffineTransform()); });
}

void SinglePlayerView::slideInCharacterOfType(unsigned) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    std::weak_ptr<SinglePlayerView> weak = weakSelf();
    hideCharacterView([weak] {
        if (auto self = weak.lock())
            self->showCharacterView();
    });
}

// ---- Sounds ----

void SinglePlayerView::onPressCharacter() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    animateCharacter(resources_.inviting, kActSpeed);
    // Each invitation at most once, in a random order, until one exists: a
    // character without any invitation stays quiet instead of drawing for ever.
    std::array<int, kInvitationClips> order{};
    std::iota(order.begin(), order.end(), 1);
    std::swap(order[0], order[randomNumber() & 3]);
    std::shuffle(order.begin() + 1, order.end(), std::mt19937(randomNumber()));
    const std::string& prefix = resources_.invitationPrefix[lastCharacterType_];
    for (int number : order) {
        const std::string name = clipName(prefix, number);
        platform::Log::writeFormat("trying filename %s", name.c_str());
        const size_t dot = name.find('.');
        if (!platform::Bundle::main().pathForResource(name.substr(0, dot), name.substr(dot + 1)))
            continue;
        platform::Log::writeFormat("selected random filename was %s", name.c_str());
        stopPlayer(talkeToMePlayer_);
        talkeToMePlayer_ = playClip(name);
        if (!talkeToMePlayer_)
            animateCharacter(resources_.waiting, kIdleSpeed);
        return;
    }
    platform::Log::writeFormat("no invitation clip %s1 ... %s%d.mp3", prefix.c_str(), prefix.c_str(),
                               kInvitationClips);
    animateCharacter(resources_.waiting, kIdleSpeed);
}

void SinglePlayerView::playDistorted() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (auto processed = processRecording(recordingPath(), kEffectSemitones, kEffectWetness, kEffectGain)) {
        // The replay starts at the clip's first loud moment: the stop timer
        // counts the clip's length from there, so a clip played from its
        // beginning would be cut off before the words of a child who waited
        // before speaking.
        const float start = std::isfinite(startTime_) ? std::max(0.0f, startTime_) : 0.0f;
        RDDistortPlayer::playWithPath(*processed, lastCharacterType_ == 0 ? kBoySemitones : kGirlSemitones,
                                      start);
        playerDistorted_ = true;
    }
    if (stopTimer_)
        stopTimer_->invalidate();
    const double length = std::isfinite(endTime_) ? std::max(0.0, double(endTime_)) : 0.0;
    std::weak_ptr<SinglePlayerView> weak = weakSelf();
    stopTimer_ = platform::Timer::scheduled(length + kReplayTailSeconds, false, [weak](platform::Timer&) {
        if (auto self = weak.lock())
            self->stopDistortedAtEndOfClip();
    });
}

void SinglePlayerView::stopDistortedAtEndOfClip() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    stopReplay();
    // Only the replay it belongs to moves on to the reply.
    if (singlePlayerMode_ == kModeRepeating)
        setSinglePlayerMode(kModeReplying);
}

void SinglePlayerView::animateBubbleOfType(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    stopPlayer(player_);
    const int number = int(randomNumber() % kGibberishClips) + 1;
    player_ = playClip(clipName(resources_.gibberishPrefix[std::min(type, 1u)], number));
    // No reply to hear means no end of it to wait for: the character waits again.
    if (!player_)
        setSinglePlayerMode(kModeWaiting);
}

std::shared_ptr<platform::AudioPlayer> SinglePlayerView::playClip(const std::string& fileName) {
    auto clip = AudioPlayerUtil::audioPlayerAtPath(fileName);
    if (!clip)
        return nullptr;
    std::weak_ptr<SinglePlayerView> weak = weakSelf();
    clip->setFinished([weak](platform::AudioPlayer& finished, bool successfully) {
        if (auto self = weak.lock())
            self->audioPlayerDidFinishPlaying(finished, successfully);
    });
    if (!clip->play()) {
        platform::Log::writeFormat("could not play %s", fileName.c_str());
        return nullptr;
    }
    return clip;
}

void SinglePlayerView::audioPlayerDidFinishPlaying(platform::AudioPlayer& finished, bool) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (&finished == player_.get())
        setSinglePlayerMode(kModeWaiting);
    else if (&finished == talkeToMePlayer_.get())
        animateCharacter(resources_.waiting, kIdleSpeed);
}

void SinglePlayerView::stopPlayer(const std::shared_ptr<platform::AudioPlayer>& player) {
    if (player)
        player->stop();
}

void SinglePlayerView::stopReplay() {
    if (playerDistorted_)
        RDDistortPlayer::teardown();
    playerDistorted_ = false;
}

// ---- Volume ----

void SinglePlayerView::observeVolume() {
    stopObservingVolume();
    std::weak_ptr<SinglePlayerView> weak = weakSelf();
    volumeObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        VolumeManager::kVolumeDidChangeNotification, nullptr,
        [weak](const platform::Notification& notification) {
            if (auto self = weak.lock())
                self->deviceVolumeChanged(notification);
        });
}

void SinglePlayerView::stopObservingVolume() {
    if (volumeObservation_)
        platform::NotificationCenter::defaultCenter().removeObserver(volumeObservation_);
    volumeObservation_ = 0;
}

void SinglePlayerView::checkVolumeStatus() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    volumeTooLow_ = VolumeManager::shared().currentVolume() < kLowVolume;
}

void SinglePlayerView::deviceVolumeChanged(const platform::Notification& notification) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    const platform::Value volume = notification.userInfo[VolumeManager::kVolumeKey];
    if (!volume.isNumber())
        return;
    platform::Log::writeFormat("changed volume in callbck: %f", volume.doubleValue());
    volumeTooLow_ = float(volume.doubleValue()) < kLowVolume;
    updateErrorView();
}

void SinglePlayerView::updateErrorView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (!onUpdateErrorView_)
        return;
    const float alpha = volumeTooLow_ ? 1.0f : 0.0f;
    View::animate(kErrorViewSeconds, [this, alpha] { onUpdateErrorView_(alpha); });
}

// ---- Helpers ----

void SinglePlayerView::setTapEnabled(bool enabled) {
    awakeFromNib();
    characterIdleTapGesture_->setEnabled(enabled);
}

void SinglePlayerView::callIfSet(const Block& block) {
    if (block)
        block();
}

} // namespace screens
