/*
 * Draws the single-character mode and passes its events on. The root screen's character events and
 * the tap on the picture wake the view if needed and go to the controller; the controller answers
 * through the show… methods, which choose the pictures, loops and fades. Name lists in the
 * resources are indexed by the controller's character type, so that type decides what each
 * animation shows. The picture parts exist only after awakeFromNib, which is why the event methods
 * and the part accessors call it first. A newly chosen character starts invisible and is faded in
 * when the tune-in flicker ends.
 */
#include "app/screens/SinglePlayerView.h"

#include "app/audio/AudioPlayerUtil.h"
#include "app/audio/RDDistortPlayer.h"
#include "app/screens/BaseViewController.h"
#include "app/screens/VoiceEffect.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/VolumeManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Storyboard.h"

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

// Lower speeds give longer cycles: two names at speed 0.5 last 2 * 0.5 / 0.5 = 2 seconds, at speed
// 1 one second. The list's length counts, not the chosen entry, and the speed must not be zero.
double cycleSeconds(const SinglePlayerView::NameList& names, float speed) {
    return double(names.size()) * kSecondsPerEntry / double(speed);
}

// The mode's services as the application gives them: the bundle's clips on
// the speaker, the voice effect, the shared pitched player, the output
// volume's notifications and the statistics.
session::CharacterModeController::Services characterModeServices() {
    session::CharacterModeController::Services services;
    services.clipExists = [](const std::string& clip) {
        // The name is split at its first dot, "a.b" into "a" and "b". A clip must carry its
        // extension: without a dot, npos + 1 wraps to 0 and the whole name would serve as both
        // parts.
        const size_t dot = clip.find('.');
        return platform::Bundle::main().pathForResource(clip.substr(0, dot), clip.substr(dot + 1)).has_value();
    };
    services.openPlayer = [](const std::string& clip) { return AudioPlayerUtil::audioPlayerAtPath(clip); };
    services.processRecording = [](const std::string& recording, int semitones, int wetness, int gain) {
        return processRecording(recording, semitones, wetness, gain);
    };
    services.startReplay = [](const std::string& file, int semitones, float startSeconds) {
        RDDistortPlayer::playWithPath(file, semitones, startSeconds);
    };
    services.stopReplay = [] { RDDistortPlayer::teardown(); };
    // Seeded once, on the first call, and then shared by every view's services. The generator has
    // no lock of its own, so calls must not overlap on different threads.
    services.random = [] {
        static std::mt19937 generator{std::random_device{}()};
        return uint32_t(generator());
    };
    services.currentVolume = [] { return VolumeManager::shared().currentVolume(); };
    // Held by both volume lambdas through one shared pointer, so copies of the services still see
    // the same token. Zero means nobody is watching.
    auto observation = std::make_shared<platform::NotificationCenter::Token>(0);
    // Start and stop must alternate: a second start overwrites the token, and the first observer
    // could then no longer be removed.
    services.startWatchingVolume = [observation](std::function<void(float)> changed) {
        *observation = platform::NotificationCenter::defaultCenter().addObserver(
            VolumeManager::kVolumeDidChangeNotification, nullptr,
            [changed = std::move(changed)](const platform::Notification& notification) {
                // A notification whose volume is absent or no number is dropped, so the controller
                // hears only real readings.
                const platform::Value volume = notification.userInfo[VolumeManager::kVolumeKey];
                if (volume.isNumber())
                    changed(float(volume.doubleValue()));
            });
    };
    // Zeroing the token makes a repeated stop, or a stop without a start, do nothing.
    services.stopWatchingVolume = [observation] {
        if (*observation)
            platform::NotificationCenter::defaultCenter().removeObserver(*observation);
        *observation = 0;
    };
    services.characterPlayed = [](unsigned type) { AnalyticsManager::shared().characterWalkieTalkiePlayed(type); };
    return services;
}

// Hears the end of the tune-in flicker for the view, which the animation must not keep alive.
class FlickerDelegate : public platform::ui::AnimationDelegate {
public:
    explicit FlickerDelegate(std::weak_ptr<SinglePlayerView> view) : view_(std::move(view)) {}
    void animationDidStop(const platform::ui::Animation& animation, bool finished) override {
        // The lock keeps the view alive for the length of the call; if the view is already gone,
        // the end of the flicker is ignored.
        if (auto view = view_.lock())
            view->animationDidStop(animation, finished);
    }

private:
    std::weak_ptr<SinglePlayerView> view_;
};

} // namespace

// The static initialiser runs once however often this is called, so loadFromNib can call it each
// time.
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
    // An empty layout and a first view of another class both end up as null here, and so in the
    // same LayoutError.
    auto view = views.empty() ? nullptr : std::dynamic_pointer_cast<SinglePlayerView>(views.front());
    if (!view)
        throw platform::ui::LayoutError(std::string(kNibName) + ".layout", "views[0]",
                                        "the first view is no SinglePlayerView");
    view->awakeFromNib();
    return view;
}

// The controller starts without a presenter, since shared_from_this cannot be used until a shared
// pointer owns the view; awakeFromNib connects the two.
SinglePlayerView::SinglePlayerView(const platform::ui::Rect& frame)
    : WalkieTalkieBaseView(frame), controller_(Controller::create(characterModeServices())) {}

SinglePlayerView::~SinglePlayerView() {
    if (phaseTimer_)
        phaseTimer_->invalidate();
    platform::Log::write("dealloc : SinglePlayerView");
}

// The view must already be owned by a shared pointer, otherwise shared_from_this throws. Do not
// call this from the constructor or destructor.
std::weak_ptr<SinglePlayerView> SinglePlayerView::weakSelf() {
    return std::static_pointer_cast<SinglePlayerView>(shared_from_this());
}

// Finds the layout's parts or builds substitutes, connects the controller, loads the flicker
// frames and installs the tap. It does its work once, so callers may invoke it freely before they
// touch a part.
void SinglePlayerView::awakeFromNib() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (awake_)
        return;
    // Set before the work, so that a call coming back in during the set-up does not start it a
    // second time.
    awake_ = true;
    auto part = [this](const char* name) -> std::shared_ptr<View> {
        View* found = viewWithIdentifier(name);
        // A match on this view itself counts as not found: storing it would make the view own
        // itself and never be freed.
        return found && found != this ? found->shared_from_this() : nullptr;
    };
    photoViewContainer_ = part("photoViewContainer");
    characterImgView_ = std::dynamic_pointer_cast<ImageView>(part("characterImgView"));
    tuneinView_ = std::dynamic_pointer_cast<ImageView>(part("tuneinView"));
    // A nib without a part still gives a working screen: the part fills the view.
    if (!photoViewContainer_) {
        // Built before the loop below, which sizes missing image views by the container's bounds
        // and adds them to it. A named part that is not an ImageView was cast to null above and is
        // replaced there as well.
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

    // Connected only now that the parts exist, because the show… methods draw on them. The pointer
    // is weak since the view owns the controller.
    controller_->setPresenter(weakSelf());
    characterImgView_->setImage(nullptr);
    tuneinView_->setImage(nullptr);
    tuneinView_->setHidden(true);
    tuneinAnimationImages_.clear();
    // Frames without an image are skipped and the rest keep their order. If none is found the list
    // stays empty, and displayCharacterView goes straight to the fade.
    for (int frame = 1; frame <= kTuneinFrames; ++frame)
        if (auto image = Image::named("tunein" + std::to_string(frame)))
            tuneinAnimationImages_.push_back(std::move(image));

    // The view owns the recognizer and the recognizer owns this block, so a strong pointer here
    // would keep all of them alive for good.
    std::weak_ptr<SinglePlayerView> weak = weakSelf();
    characterIdleTapGesture_ =
        std::make_shared<platform::ui::TapGestureRecognizer>([weak](platform::ui::GestureRecognizer&) {
            if (auto self = weak.lock())
                self->onPressCharacter();
        });
    characterImgView_->addGestureRecognizer(characterIdleTapGesture_);
    characterImgView_->setUserInteractionEnabled(true);
}

// Wakes the view first, so the pointer is set by the time it is dereferenced, even in a view made
// directly from a frame.
ImageView& SinglePlayerView::character() {
    awakeFromNib();
    return *characterImgView_;
}

ImageView& SinglePlayerView::tunein() {
    awakeFromNib();
    return *tuneinView_;
}

// Also wakes a view that was created without loadFromNib. Removal from a superview arrives here
// too, with no superview, and needs nothing.
void SinglePlayerView::didMoveToSuperview() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    WalkieTalkieBaseView::didMoveToSuperview();
    if (superview())
        awakeFromNib();
}

platform::ui::View* SinglePlayerView::hitTest(platform::ui::Point point, const platform::ui::Event* event) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    View* hit = WalkieTalkieBaseView::hitTest(point, event);
    // Touches on the bare background or the container fall through to whatever lies below, while
    // the character and other subviews still take theirs. Before waking, the container is null,
    // and a null hit stays null.
    return hit == this || hit == photoViewContainer_.get() ? nullptr : hit;
}

// ---- The character events ----

void SinglePlayerView::onCharacterChannelSelectedWithType(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    awakeFromNib();
    // The controller may turn the choice down; the tune-in then does not play and the picture
    // stays as it is.
    if (!controller_->characterChosen(type))
        return;
    // Invisible before the flicker starts, so that the character appears only with the fade that
    // follows it.
    character().setAlpha(0);
    displayCharacterView();
}

void SinglePlayerView::onPrepareToSpeakCharacter(unsigned) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    awakeFromNib();
    controller_->talkWillStart();
}

void SinglePlayerView::onCharacterSpeakStarted(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    awakeFromNib();
    controller_->talkStarted(type);
}

void SinglePlayerView::onCharacterAudioDetected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    awakeFromNib();
    controller_->audioDetected();
}

void SinglePlayerView::onCharacterSpeakStoppedAndClipWasSilent(unsigned) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    awakeFromNib();
    controller_->talkEndedSilent();
}

void SinglePlayerView::onCharacterSpeakStopped(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    awakeFromNib();
    // The path and both times are read at this moment, so they must be in place before the event
    // arrives.
    controller_->talkEnded(type, recordingPath(), startTime_, endTime_);
}

void SinglePlayerView::onPressCharacter() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    awakeFromNib();
    // The recognizer is switched off outside the waiting mode, but a direct call skips that switch
    // and leaves the decision to the controller.
    controller_->characterTapped();
}

// Goes to the controller alone; the base class's own reset follows in showStopped.
void SinglePlayerView::reset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    controller_->reset();
}

// ---- What the controller shows ----

void SinglePlayerView::showMode(int mode) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    switch (mode) {
    // The one mode that accepts taps; the others below switch them off.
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
        stopIdleAnimation();
        callIfSet(onShowGradientBackground());
        break;
    case kModeRepeating:
        stopBackgroundAnimation();
        setTapEnabled(false);
        animateCharacterTwoPhase(resources_.repeatingFirst, resources_.repeatingSecond, kRepeatSpeed);
        callIfSet(onHideGradientBackground());
        break;
    // Leaves the background animation and the gradient as the previous mode set them.
    case kModeReplying:
        setTapEnabled(false);
        animateCharacter(resources_.replying, kActSpeed);
        break;
    // An unknown mode leaves the screen unchanged.
    default:
        break;
    }
}

// Changes only the picture loop; taps, background and gradient stay as showMode left them, and
// other poses are ignored.
void SinglePlayerView::showPose(Pose pose) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (pose == Pose::kInviting)
        animateCharacter(resources_.inviting, kActSpeed);
    else if (pose == Pose::kWaiting)
        animateCharacter(resources_.waiting, kIdleSpeed);
}

void SinglePlayerView::showLowVolume(bool tooLow) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    if (!onUpdateErrorView_)
        return;
    const float alpha = tooLow ? 1.0f : 0.0f;
    // The block runs inside an animation, so the banner fades to 1 when the volume is too low and
    // back to 0 otherwise.
    View::animate(kErrorViewSeconds, [this, alpha] { onUpdateErrorView_(alpha); });
}

void SinglePlayerView::showStopped() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    // Named with its class on purpose: a plain reset() would go to this class's override and back
    // into the controller.
    WalkieTalkieBaseView::reset();
    if (onUpdateErrorView_)
        onUpdateErrorView_(0.0f);
}

// ---- Animations ----

void SinglePlayerView::animateCharacter(const NameList& names, float speed) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    // A two-phase clip may have left the highlight on, which would hide the image set next. A
    // phase timer still pending does no harm here, as it merely clears the highlight again.
    character().setHighlighted(false);
    // The character type must be a valid index into the list, for two entries 0 or 1.
    character().setImage(Image::animatedNamed(names[controller_->characterType()], cycleSeconds(names, speed)));
}

void SinglePlayerView::animateCharacterTwoPhase(const NameList& first, const NameList& second, float speed) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    character().setHighlightedImage(
        Image::animatedNamed(first[controller_->characterType()], cycleSeconds(first, speed)));
    character().setImage(Image::animatedNamed(second[controller_->characterType()], cycleSeconds(second, speed)));
    character().setHighlighted(true);
    // A second phase still due from an earlier clip would cut this one's first phase short.
    if (phaseTimer_)
        phaseTimer_->invalidate();
    std::weak_ptr<SinglePlayerView> weak = weakSelf();
    // Fires once, after exactly one cycle of the first phase. The weak pointer lets the view go
    // while the timer is pending.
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
    // Discrete mode switches from frame to frame without blending, which gives the flicker.
    auto flicker =
        platform::ui::KeyframeAnimation::make(platform::ui::LayerProperty::Contents, std::move(frames), kTuneinSeconds,
                                              platform::ui::KeyframeAnimation::CalculationMode::Discrete);
    flicker->repeatCount = 1;
    flicker->setValue(kTuneinAnimationIdKey, kTuneinAnimationId);
    // Numbers each run so that its end can be matched. If a second character is chosen during run
    // n, the counter moves to n + 1 and the late end of run n is ignored.
    flicker->setValue("flicker", ++flicker_);
    flicker->delegate = std::make_shared<FlickerDelegate>(weakSelf());
    tunein().layer().addAnimation(flicker, kTuneinAnimationKey);
}

// Ends the tune-in and fades the character in. Whether the flicker ran to its end is not
// considered, so an interrupted current run still brings the character into view.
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
    // Set again so the fade starts from nothing, whatever changed the alpha during the flicker.
    character().setAlpha(0);
    View::animate(kFadeInSeconds, 0, AnimationOptions::CurveEaseOut, [this] { character().setAlpha(1); });
}

void SinglePlayerView::hideCharacterView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    character().setAlpha(0);
}

// Slides the character down instead of fading it, then calls the completion, even if the slide was
// cut short. The completion may be empty.
void SinglePlayerView::hideCharacterView(Block completion) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    // A character 300 high moves down by 280, which leaves its top 20 in view.
    const double down = character().frame().size.height - kSlideVisiblePart;
    View::animate(
        kSlideSeconds, 0, AnimationOptions::CurveEaseOut,
        [this, down] { character().setTransform(AffineTransform::translation(0, down)); },
        [completion = std::move(completion)](bool) {
            if (completion)
                completion();
        });
}

// Returns to the identity transform, which undoes the slide whatever its distance was.
void SinglePlayerView::showCharacterView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    View::animate(kSlideSeconds, 0, AnimationOptions::CurveEaseIn,
                  [this] { character().setTransform(AffineTransform()); });
}

// Plays the slide down and, when it ends, the slide up, about twice kSlideSeconds in all. The type
// is unused, so the picture does not change in between.
void SinglePlayerView::slideInCharacterOfType(unsigned) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "SinglePlayerView");
    std::weak_ptr<SinglePlayerView> weak = weakSelf();
    hideCharacterView([weak] {
        if (auto self = weak.lock())
            self->showCharacterView();
    });
}

// ---- Helpers ----

void SinglePlayerView::setTapEnabled(bool enabled) {
    // The recognizer is created during waking and would be null before it.
    awakeFromNib();
    characterIdleTapGesture_->setEnabled(enabled);
}

// Calling an empty std::function throws, and the root screen may leave these blocks unset.
void SinglePlayerView::callIfSet(const Block& block) {
    if (block)
        block();
}

} // namespace screens
