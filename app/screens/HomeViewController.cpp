/*
 * Runs the main screen: it builds the walkie-talkie and three mode views inside one scaled play
 * area, wires them together with blocks, and covers them with the intro until that ends. The
 * walkie-talkie reports its events here; a channel choice resets the other modes, tells the chosen
 * view and fades it in, while the end of a recording goes to the current mode's view as either a
 * usable or a silent clip. The modes share one recording file, one error banner and one hint
 * finger, all owned by this screen. The parts are built in viewDidLoad, and the order there
 * matters because later parts are placed by earlier ones.
 */
#include "app/screens/HomeViewController.h"

#include "app/audio/AudioEngine.h"
#include "app/screens/ForParentsViewController.h"
#include "app/screens/IntroViewController.h"
#include "app/screens/MultiPlayerView.h"
#include "app/screens/SinglePlayerView.h"
#include "app/screens/VoiceView.h"
#include "app/screens/WalkieTalkieView.h"
#include "app/session/WalkieTalkieSession.h"
#include "app/services/AppConfiguration.h"
#include "app/services/SoundManager.h"
#include "hud/OVProgressHUD.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"

#include <algorithm>

namespace screens {

using platform::ui::AffineTransform;
using platform::ui::AnimationOptions;
using platform::ui::Device;
using platform::ui::ImageView;
using platform::ui::Rect;
using platform::ui::Screen;
using platform::ui::UserInterfaceIdiom;
using platform::ui::View;

namespace {

std::string setting(const char* key, const char* fallback) {
    return AppConfiguration::shared().string(key, fallback);
}

} // namespace

// The pad idiom has its own set of frames; the name goes to Image::animatedNamed in viewDidLoad.
std::string HomeViewController::backgroundFramesName() {
    return Device::idiom() == UserInterfaceIdiom::Pad ? "bolt-pad" : "bolt";
}

// Registers this screen and the classes its layouts name. AppDelegate calls it before it
// instantiates the first storyboard screen, since the storyboard looks classes up by name.
void HomeViewController::registerLayoutClasses() {
    platform::ui::ClassRegistry::registerViewController<HomeViewController>("HomeViewController");
    SinglePlayerView::registerLayoutClasses();
    VoiceView::registerLayoutClasses();
    MultiPlayerView::registerLayoutClasses();
    IntroViewController::registerLayoutClasses();
    ForParentsViewController::registerLayoutClasses();
}

HomeViewController::HomeViewController() {
    // These strings must match the outlet names in the layout. The members are filled when the
    // layout is loaded, so nothing in the constructor may use them yet.
    bindOutlet("playContainerView", playContainerView_);
    bindOutlet("homeView", homeView_);
    bindOutlet("errorView", errorView_);
    bindOutlet("errorImgView", errorImgView_);
    bindOutlet("backgroundImgView", backgroundImgView_);
    bindOutlet("bubblesImgView", bubblesImgView_);
}

HomeViewController::~HomeViewController() = default;

// Blocks given to the child views capture this instead of the controller: the controller owns
// those views, so a strong capture would form a cycle and neither would be freed. It needs a
// shared_ptr to own the controller already, which is why the wiring is done in viewDidLoad and not
// in the constructor.
std::weak_ptr<HomeViewController> HomeViewController::weakSelf() {
    return std::static_pointer_cast<HomeViewController>(shared_from_this());
}

std::weak_ptr<session::WalkieTalkieObserver> HomeViewController::weakObserver() {
    // The aliasing constructor yields a pointer to the observer base that shares the controller's
    // reference count, so the weak pointer made from it expires together with the controller.
    return std::shared_ptr<session::WalkieTalkieObserver>(shared_from_this(), this);
}

// Set-up.

void HomeViewController::viewDidLoad() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    BaseViewController::viewDidLoad();
    fillScreen();
    // Remembered because the voice mode moves the banner elsewhere; the talk-to-me view's warnings
    // put it back to this frame.
    if (errorView_)
        bannerFrame_ = errorView_->frame();
    if (errorImgView_)
        bannerWords_ = std::make_unique<BannerWords>(errorImgView_);
    // Must be set before loadWalkieTalkie and sharedConfiguration, which both hand out the path.
    audioRecordingPath_ = fullPathUnderDocuments(kRecordingFileName);
    // The walkie-talkie comes first: the voice form is placed by its face, and the finger by its
    // talk button. Later subviews lie on top, so the finger is added after the mode views, and the
    // intro, added to the whole view, covers them all.
    loadWalkieTalkie();
    loadSinglePlayerView();
    loadVoiceView();
    loadMultiPlayerView();
    // They hear every event of the walkie-talkie this screen does not route itself.
    addObserver(singlePlayerView_);
    addObserver(voiceView_);
    addObserver(multiPlayerView_);
    loadFinger();
    sharedConfiguration();
    loadIntro();
    backgroundAnimatedImgs_ =
        platform::ui::Image::animatedNamed(backgroundFramesName(), kBackgroundCycleSeconds);
    if (bubblesImgView_)
        bubblesImgView_->setImage(backgroundAnimatedImgs_);
}

// One storyboard serves every screen height of its idiom: the full-screen
// parts follow the screen the application runs on.
void HomeViewController::fillScreen() {
    const Rect screen = Screen::bounds();
    view()->setFrame(screen);
    // The casts give the list a single element type; an outlet that is not bound arrives as null
    // and is skipped.
    for (View* part : {static_cast<View*>(backgroundImgView_.get()), homeView_.get(),
                       static_cast<View*>(bubblesImgView_.get())})
        if (part)
            part->setFrame(screen);
    layOutPlayArea();
}

void HomeViewController::layOutPlayArea() {
    const Rect screen = Screen::bounds();
    const double top = platform::ui::Application::shared().safeAreaInsets().top;
    const platform::ui::Size room{screen.size.width, screen.size.height - top};
    // The smaller ratio makes the whole play area fit. If it measured 300 by 500, a room of 600 by
    // 900 would give min(2, 1.8) = 1.8, leaving bars at the sides.
    const double scale =
        std::min(room.width / kPlayAreaSize.width, room.height / kPlayAreaSize.height);
    // A view's frame is only meaningful under the identity transform, so the old scale is taken
    // off before the unscaled size is set. This lets the method run again without one scale
    // distorting the next. The centre is moved down by the top safe area, which the room's height
    // already leaves out.
    playContainerView_->setTransform(AffineTransform::identity());
    playContainerView_->setFrame({{0, 0}, kPlayAreaSize});
    playContainerView_->setTransform(AffineTransform::scale(scale));
    playContainerView_->setCenter({room.width / 2, top + room.height / 2});
}

void HomeViewController::loadWalkieTalkie() {
    walkietalkie_ = WalkieTalkieView::create();
    auto face = walkietalkie_->loadFace();
    walkietalkie_->setAudioRecordingPath(audioRecordingPath_);
    // The centre is half the face's height below kFaceTop, which puts the upper edge exactly at
    // kFaceTop: a face 300 high is centred at kFaceTop + 150.
    face->setCenter({kPlayAreaSize.width / 2, kFaceTop + face->bounds().size.height / 2});
    walkietalkie_->setObserver(weakObserver());
    playContainerView_->addSubview(face);
}

void HomeViewController::loadSinglePlayerView() {
    singlePlayerView_ = SinglePlayerView::loadFromNib();
    // Only the origin is replaced; the size stays the one from the nib.
    singlePlayerView_->setFrame({kSinglePlayerOrigin, singlePlayerView_->frame().size});
    auto weak = weakSelf();
    singlePlayerView_->setOnUpdateWalkieTalkieSpeakEnabled([weak](bool enabled) {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        self->walkietalkie_->updateSpeakEnabled(enabled);
    });
    singlePlayerView_->setOnUpdateErrorView([weak](float alpha) {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        // The talk-to-me view warns of one thing only: a volume too low to hear the answer.
        if (alpha > 0 && self->errorImgView_) {
            self->errorImgView_->setImage(platform::ui::Image::named("low-volume-error"));
            // viewDidLoad makes bannerWords_ whenever errorImgView_ is bound, so the test above
            // covers both. The picture is set first because show() lays the words out on the
            // current image. On the way out, with alpha 0, picture and words stay as they are
            // while the banner fades.
            self->bannerWords_->show(BannerWords::kLowVolume);
        }
        self->showErrorBanner(alpha, self->bannerFrame_);
    });
    playContainerView_->addSubview(singlePlayerView_);
    singlePlayerView_->setHidden(true);
}

void HomeViewController::loadVoiceView() {
    voiceView_ = VoiceView::loadFromNib();
    // The form fills the room above the walkie-talkie's body, beside its
    // antenna, on every screen: nothing of the face lies over it.
    Rect frame = voiceView_->frame();
    const Rect face = walkietalkie_->face()->frame();
    // The form is centred on the face with its lower edge at the top of the body. With the face at
    // 100, the body 150 further down and a form 200 high, y is 100 + 150 - 200 = 50; a taller form
    // stops at 0 rather than leaving the play area.
    frame.origin = {face.midX() - frame.size.width / 2,
                    std::max(0.0, face.minY() + walkietalkie_->bodyTop() - frame.size.height)};
    voiceView_->setFrame(frame);
    auto weak = weakSelf();
    voiceView_->setOnUpdateErrorView([weak](float alpha) {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        self->showErrorBanner(alpha, self->voiceBannerFrame());
    });
    voiceView_->setOnUpdateErrorImage([weak](platform::ui::ImagePtr image) {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        if (!self->errorImgView_)
            return;
        // In this mode the no-Wi-Fi picture means a message that was not sent.
        const std::string name = image ? image->name() : std::string();
        // The image is given away here, so its name had to be read before. A null image has an
        // empty name, which clears the words.
        self->errorImgView_->setImage(std::move(image));
        self->bannerWords_->show(name == "no-wifi-error"      ? BannerWords::kNoInternet
                                 : name == "low-volume-error" ? BannerWords::kLowVolume
                                                              : "");
    });
    playContainerView_->addSubview(voiceView_);
    voiceView_->setHidden(true);
}

// The voice message's banner lies under its form, on the top of the
// walkie-talkie's body: the form's fields stay in sight. It is laid out in
// the play area and shown where that area lies on the screen.
Rect HomeViewController::voiceBannerFrame() const {
    const Rect face = walkietalkie_->face()->frame();
    const Rect inPlayArea{face.minX(), voiceView_->frame().maxY() + kVoiceBannerGap, face.size.width,
                          kVoiceBannerHeight};
    // A frame is expressed in the superview's coordinates, and the play area is scaled and shifted
    // on the screen, so the rectangle has to be converted before the banner can use it. It is
    // computed anew for each call, following the form's present place.
    return errorView_ ? playContainerView_->convertRectTo(inPlayArea, errorView_->superview()) : inPlayArea;
}

void HomeViewController::showErrorBanner(float alpha, const Rect& frame) {
    if (!errorView_)
        return;
    // A banner that leaves fades where it is; one that comes is in its place at once.
    if (alpha > 0) {
        View::performWithoutAnimation([&] {
            WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
            // The order counts: the picture takes its size from the banner's new bounds, and the
            // words are then fitted to the picture's new size. With animation off, a caller's
            // animation block does not make the banner slide; the alpha, set after this block, can
            // still fade.
            errorView_->setFrame(frame);
            if (errorImgView_)
                errorImgView_->setFrame(errorView_->bounds());
            if (bannerWords_)
                bannerWords_->layOut();
        });
    }
    errorView_->setAlpha(alpha);
}

void HomeViewController::loadMultiPlayerView() {
    multiPlayerView_ = MultiPlayerView::loadFromNib();
    // The container's bounds are in its own unscaled coordinates, so the view fills the play area
    // at any scale.
    multiPlayerView_->setFrame(playContainerView_->bounds());
    auto weak = weakSelf();
    // Answers 0 once the screen is gone.
    multiPlayerView_->setOnGetNumberOfPeersConnected([weak] {
        auto self = weak.lock();
        if (!self)
            return 0;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        return self->walkietalkie_->session()->numberOfPeersConnected();
    });
    multiPlayerView_->setOnAbortAndBackToDefaultMode([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        self->walkietalkie_->onBoyGotSelected();
    });
    multiPlayerView_->setOnSendEmailAction(
        [weak](const std::string& subject, const std::string& content, EmailCompletion completion) {
            // The completion is answered on every path: passed on to the composer, or told false
            // when the screen no longer exists, so the asking view is not left waiting.
            if (auto self = weak.lock())
                self->sendEmailWithSubject(subject, content, std::move(completion));
            else if (completion)
                completion(false);
        });
    multiPlayerView_->setOnOpenAppStoreAction([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        self->openAppStoreLink(setting(kInviteStoreURLKey, kDefaultInviteStoreURL),
                               setting(kInviteStoreAppIdKey, kDefaultInviteStoreAppId));
    });
    multiPlayerView_->setOnAbortSpeaking([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        // Cancelling through the button runs whatever actions it has for a cancelled touch, as if
        // the finger had been taken away; without a button the release is reported directly.
        // Speaking is ended first, and only then is talking disabled.
        if (const auto& speak = self->walkietalkie_->speakButton())
            speak->sendActionsForControlEvents(platform::ui::ControlEvent::TouchCancel);
        else
            self->walkietalkie_->onSpeakButtonReleased();
        self->walkietalkie_->updateSpeakEnabled(false);
    });
    playContainerView_->addSubview(multiPlayerView_);
    multiPlayerView_->setHidden(true);
}

void HomeViewController::loadFinger() {
    auto image = platform::ui::Image::named(kFingerImageName);
    const platform::ui::Size size = image ? image->size() : platform::ui::Size{};
    fingerImgView_ = std::make_shared<ImageView>();
    fingerImgView_->setImage(image);
    // Its tip rests on the talk button's lower right; it parks below the play area.
    const auto& talk = walkietalkie_->speakButton();
    // The button's bounds are converted because the button sits inside the face, while the finger
    // is a direct child of the play area. Without a button the offset counts from the play area's
    // corner.
    const Rect button = talk ? talk->convertRectTo(talk->bounds(), playContainerView_.get()) : Rect{};
    fingerImgView_->setFrame({button.origin + kFingerFromTalkButton, {size.width / 2, size.height / 2}});
    fingerImgView_->setUserInteractionEnabled(false);
    // The frame marks the resting place on the button, and the transform alone moves the finger
    // away from it. In an area 480 high, a finger at y 300 gets a translation of 180, so its top
    // edge parks exactly on the area's lower edge.
    fingerTranslationY_ = kPlayAreaSize.height - fingerImgView_->frame().origin.y;
    fingerImgView_->setTransform(AffineTransform::translation(0, fingerTranslationY_));
    playContainerView_->addSubview(fingerImgView_);
}

void HomeViewController::sharedConfiguration() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    auto weak = weakSelf();
    WalkieTalkieBaseView* modeViews[] = {singlePlayerView_.get(), voiceView_.get(), multiPlayerView_.get()};
    for (WalkieTalkieBaseView* modeView : modeViews) {
        // Empty blocks: a mode view asking for the gradient changes nothing on this screen.
        modeView->setOnShowGradientBackground([] {});
        modeView->setOnHideGradientBackground([] {});
        modeView->setOnStartPulseWalkieTalkie([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
            // Requests made before the intro has finished are dropped, so the hint does not play
            // underneath it.
            if (self->introDone_)
                self->animateFingerAndWalkieTalkieSpeakPulsing();
        });
        modeView->setOnStopPulseWalkieTalkie([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
            self->hideFingerAnimated(false, nullptr);
        });
        modeView->setOnStartAnimatingBackground([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
            if (self->bubblesImgView_) {
                // Setting the animated image again brings the motion back after the stop block
                // below, which leaves a still picture in the same view rather than hiding it.
                self->bubblesImgView_->setImage(self->backgroundAnimatedImgs_);
                self->bubblesImgView_->setHidden(false);
            }
        });
        modeView->setOnStopAnimatingBackground([weak] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
            if (self->bubblesImgView_)
                self->bubblesImgView_->setImage(platform::ui::Image::named(backgroundStillName()));
        });
        // Each mode gets the same path as the walkie-talkie, so a new recording replaces the one
        // the modes had before.
        modeView->setRecordingPath(audioRecordingPath_);
    }
}

void HomeViewController::loadIntro() {
    introVC_ = std::dynamic_pointer_cast<IntroViewController>(
        viewControllerWithStoryboardIdentifier(kIntroIdentifier));
    if (!introVC_)
        return; // logged: the screen starts without its intro
    auto weak = weakSelf();
    introVC_->setOnBeforePlaySetup([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        // While the intro's play runs, the home view is shrunk to 0.9 and the talk-to-me view is
        // out of sight. The block for afterwards restores only the scale; the view comes back when
        // the intro has finished.
        self->homeView_->setTransform(AffineTransform::scale(0.9, 0.9));
        self->singlePlayerView_->hideCharacterView();
        self->singlePlayerView_->setHidden(true);
    });
    introVC_->setOnAfterPlaySetup([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        self->homeView_->setTransform(AffineTransform::identity());
    });
    introVC_->setOnIntroFinished([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        // Set before the view is shown, so a pulse it asks for from now on is carried out.
        self->introDone_ = true;
        auto single = self->singlePlayerView_;
        // Made transparent before it is unhidden, otherwise it would flash at full strength before
        // the fade begins.
        single->setAlpha(0);
        single->setHidden(false);
        View::animate(
            kFadeSeconds, [single] { single->setAlpha(1); },
            [weak](bool) {
                if (auto self = weak.lock()) {
                    WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
                    // The character and the microphone question wait for the end of the fade. The
                    // answer to the question is not used here.
                    self->singlePlayerView_->displayCharacterView();
                    SoundManager::shared().requestRecordingPermission([](bool) {});
                }
            });
    });
    introVC_->setOnGoToParent([weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        self->performSegue(kParentsSegue);
    });
    introVC_->setOnOpenMoreAppStoreAction([] {
        platform::ui::Application::shared().openURL(
            setting(kMakerStorePageURLKey, kDefaultMakerStorePageURL));
    });
    // The intro's blocks are all in place before its view is asked for here and put on top of
    // everything else.
    introVC_->view()->setFrame(view()->bounds());
    view()->addSubview(introVC_->view());
}

// Appearance.

void HomeViewController::viewDidAppear(bool animated) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    BaseViewController::viewDidAppear(animated);
    // Runs at each appearance, so coming back from the parents page starts in the default mode
    // again; the modes were reset when the screen disappeared.
    walkietalkie_->selectDefault();
}

void HomeViewController::viewDidDisappear(bool animated) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    BaseViewController::viewDidDisappear(animated);
    resetModeViews();
    // Ends a hint still under way. Its completion then reports an unfinished animation, and the
    // next step of the hint does not start.
    fingerImgView_->layer().removeAllAnimations();
}

void HomeViewController::didReceiveMemoryWarning() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    BaseViewController::didReceiveMemoryWarning();
}

void HomeViewController::resetModeViews() {
    singlePlayerView_->reset();
    multiPlayerView_->reset();
    voiceView_->reset();
}

void HomeViewController::onPlayPressed() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    // Safe to call again: once the intro is released, this step is skipped.
    if (introVC_)
        introVC_->view()->removeFromSuperview();
    introVC_.reset();
    platform::Log::write("hello");
}

void HomeViewController::skipIntro() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    // The copy keeps the intro alive past onPlayPressed, which drops the member; without it the
    // finishing block could not be reached afterwards.
    const auto intro = introVC_;
    onPlayPressed();
    if (intro && intro->onIntroFinished())
        intro->onIntroFinished()();
}

bool HomeViewController::isAudioRecordingSilent() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    const auto engine = walkietalkie_->audioEngine();
    if (!engine)
        return true; // no recording at all
    // A clip whose trim end lies before kShortestClipSeconds counts as silent too, even if the
    // engine heard something. A false result also guarantees that there is an engine, which
    // onCharacterSpeakStopped relies on.
    return engine->clipWasSilent() || engine->endTrimTime() < kShortestClipSeconds;
}

// The hint finger.

void HomeViewController::animateFingerAndWalkieTalkieSpeakPulsing() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    auto weak = weakSelf();
    auto finger = fingerImgView_;
    // The hint runs in steps, each started by the completion of the one before: the finger rises
    // to the button in 0.5 seconds, the button pulses while the finger presses there and back
    // twice, and the finger leaves in 0.3 seconds.
    View::animate(
        0.5, [finger] { finger->setTransform(AffineTransform::translation(-0.1, -0.1)); },
        [weak](bool finished) {
            // Parked on the way (a mode change): no press follows.
            auto self = weak.lock();
            if (!self || !finished)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
            self->walkietalkie_->pulseSpeakButton();
            auto finger = self->fingerImgView_;
            View::animate(
                0.5, 0, AnimationOptions::Autoreverse | AnimationOptions::AllowUserInteraction,
                [finger] {
                    View::setAnimationRepeatCount(2);
                    // The rise ended at -0.1, so adding 0.1 brings the finger to 0, exactly the
                    // frame loadFinger gave it.
                    finger->setTransform(finger->transform().translated(0.1, 0.1));
                },
                [weak](bool finished) {
                    auto self = weak.lock();
                    if (!self)
                        return;
                    WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
                    if (finished)
                        self->hideFingerAnimated(true, nullptr);
                });
        });
}

// Parks the finger, with or without animation, and then runs the same clean-up: remaining
// animations are removed and the talk button is reset. `completed` may be null; without animation
// it is called before this method returns, and it is not called once the screen is gone.
void HomeViewController::hideFingerAnimated(bool animated, std::function<void()> completed) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    auto weak = weakSelf();
    auto finger = fingerImgView_;
    const double parkedY = fingerTranslationY_;
    auto move = [finger, parkedY] { finger->setTransform(AffineTransform::translation(0, parkedY)); };
    auto cleanUp = [weak, completed = std::move(completed)] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        self->fingerImgView_->layer().removeAllAnimations();
        self->walkietalkie_->resetSpeakButton();
        if (completed)
            completed();
    };
    if (animated) {
        View::animate(0.3, move, [cleanUp](bool) { cleanUp(); });
    } else {
        // The parked transform is set before the clean-up removes the animations, so the finger
        // does not jump back to the button when they end.
        move();
        cleanUp();
    }
}

void HomeViewController::handleFingerWhenQuickSwitchingModes() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    hideFingerAnimated(false, nullptr);
}

void HomeViewController::animateSwappingPlayViewIn(View& shown) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    View* modeViews[] = {singlePlayerView_.get(), voiceView_.get(), multiPlayerView_.get()};
    // `shown` must be one of these three views, as it is recognized by its address; any other
    // would leave all of them hidden. The fade is added to each layer before its hidden flag
    // changes, so that the change itself is faded.
    for (View* modeView : modeViews) {
        modeView->layer().addAnimation(
            platform::ui::Transition::make(platform::ui::Transition::Type::Fade, kFadeSeconds));
        modeView->setHidden(modeView != &shown);
    }
}

// The mail composer.

void HomeViewController::sendEmailWithSubject(const std::string& subject, const std::string& content,
                                              EmailCompletion completion) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    // One composer at a time: a second request would leave the first
    // request's completion unanswered for good.
    if (mailComposer_ || !platform::ui::MailComposeViewController::canSendMail()) {
        platform::Log::write(mailComposer_ ? "a mail is already being composed"
                                           : "this device cannot send mail");
        if (completion)
            completion(false);
        return;
    }
    mailComposer_ = std::make_shared<platform::ui::MailComposeViewController>();
    // The pointer refers to this object's delegate base but shares the controller's reference
    // count; a new shared_ptr made from `this` would be a second owner and delete the controller
    // twice.
    mailComposer_->setMailComposeDelegate(std::shared_ptr<platform::ui::MailComposeViewControllerDelegate>(
        shared_from_this(), static_cast<platform::ui::MailComposeViewControllerDelegate*>(this)));
    mailComposer_->setSubject(subject);
    mailComposer_->setMessageBody(content, false);
    // Held until the composer reports its end. mailComposer_ doubles as the busy mark and stays
    // set until the composer has been dismissed.
    emailCompletionHanlder_ = std::move(completion);
    presentViewController(mailComposer_, true);
}

void HomeViewController::mailComposeControllerDidFinish(platform::ui::MailComposeViewController&,
                                                        platform::ui::MailComposeResult result,
                                                        const std::optional<std::string>&) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    auto weak = weakSelf();
    dismissViewController(true, [weak, result] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "HomeViewController");
        bool sent = false;
        // Only Sent answers true. Failed shows an error and answers false; any other result
        // answers false without a message.
        if (result == platform::ui::MailComposeResult::Sent) {
            OVProgressHUD::showSuccessWithStatus(std::string("Sent"));
            sent = true;
        } else if (result == platform::ui::MailComposeResult::Failed) {
            OVProgressHUD::showErrorWithStatus(std::string("Failed"));
        }
        // The composer and the stored completion are both cleared before the completion runs. It
        // may therefore ask for another mail at once, without being refused as busy or having its
        // new completion wiped afterwards.
        self->mailComposer_.reset();
        if (auto completion = std::move(self->emailCompletionHanlder_)) {
            self->emailCompletionHanlder_ = nullptr;
            completion(sent);
        }
    });
}

// The store page.

void HomeViewController::openAppStoreLink(const std::string& url, const std::string& appId) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    // With an identifier the product page opens inside the application and the address is not
    // used.
    if (appId.empty()) {
        // No product to show: the store's own page for the address.
        platform::ui::Application::shared().openURL(url);
        return;
    }
    auto page = std::make_shared<platform::ui::StoreProductViewController>();
    page->setDelegate(std::shared_ptr<platform::ui::StoreProductViewControllerDelegate>(
        shared_from_this(), static_cast<platform::ui::StoreProductViewControllerDelegate*>(this)));
    page->loadProductWithParameters(platform::Value::makeDictionary(
        {{platform::ui::StoreProductViewController::kItemIdentifierParameter, platform::Value(appId)}}));
    presentViewController(page, true);
}

void HomeViewController::productViewControllerDidFinish(platform::ui::StoreProductViewController&) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    dismissViewController(true);
}

// The walkie-talkie's events it routes itself.

void HomeViewController::onCharacterChannelSelectedWithType(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    handleFingerWhenQuickSwitchingModes();
    // The reset comes before the new type is passed on; done afterwards, it would undo the mode
    // just chosen. The finger is parked first, so a hint from the previous mode does not carry on
    // over the new one.
    resetModeViews();
    singlePlayerView_->onCharacterChannelSelectedWithType(type);
    animateSwappingPlayViewIn(*singlePlayerView_);
}

void HomeViewController::onCharacterSpeakStopped(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    if (isAudioRecordingSilent()) {
        singlePlayerView_->onCharacterSpeakStoppedAndClipWasSilent(type);
        return;
    }
    const auto engine = walkietalkie_->audioEngine();
    // Both trim times are handed over before the event, so they are in place when the view handles
    // the end of speaking. The engine is not null here, since the silent case has already
    // returned.
    singlePlayerView_->setStartTime(engine->startTrimTime());
    singlePlayerView_->setEndTime(engine->endTrimTime());
    singlePlayerView_->onCharacterSpeakStopped(type);
}

void HomeViewController::onEmailChannelSelected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    handleFingerWhenQuickSwitchingModes();
    singlePlayerView_->reset();
    multiPlayerView_->reset();
    // Only the other two modes are reset here; the voice view gets its own event and is then faded
    // in.
    voiceView_->onEmailChannelSelected();
    animateSwappingPlayViewIn(*voiceView_);
}

void HomeViewController::onVoiceRecordingDidFinish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    if (isAudioRecordingSilent())
        voiceView_->onVoiceRecordingDidFinishAndClipWasSilent();
    else
        voiceView_->onVoiceRecordingDidFinish();
}

void HomeViewController::onMultiPlayerChannelSelected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
    handleFingerWhenQuickSwitchingModes();
    singlePlayerView_->reset();
    voiceView_->reset();
    // As with the voice mode, the two modes being left are reset before this one is told that it
    // was chosen.
    multiPlayerView_->onMultiPlayerChannelSelected();
    animateSwappingPlayViewIn(*multiPlayerView_);
}

} // namespace screens
