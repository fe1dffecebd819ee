/*
 * Runs the title screen from its animated entrance, through a looping idle state with a
 * promotional corner, to an exit through sliding doors that takes the view out of its superview.
 * Loading the view parks the pieces out of sight and starts a chain of steps, each launching the
 * next from a delay or an animation's completion; pressing Play starts a second chain of the same
 * kind. The owner follows along through optional callback blocks called at fixed points. Two
 * flags, one set when the entrance is scheduled and one when it has ended, decide what a view
 * loaded again shows. The chained blocks hold the controller weakly and stop quietly once it is
 * gone.
 */
#include "app/screens/IntroViewController.h"

#include "app/controls/ViewAnimations.h"
#include "app/session/MainThreadDelay.h"
#include "app/screens/MakerWebPages.h"
#include "app/screens/XPromoBrowser.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/LocalizationManager.h"
#include "app/services/SoundManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"

namespace screens {

using platform::ui::AffineTransform;
using platform::ui::AnimationOptions;
using platform::ui::Image;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::View;
using platform::ui::ViewPtr;

namespace {

// The title's steps after the background has landed are single-precision 0.12 s apart.
const double kTitleStep = double(0.12f);
constexpr float kBounceRatio = 0.1f;

} // namespace

void IntroViewController::registerLayoutClasses() {
    platform::ui::ClassRegistry::registerViewController<IntroViewController>("IntroViewController");
    platform::ui::ClassRegistry::registerView<controls::LongTouchView>("LongTouchView");
}

// Outlets and actions are found by these strings, so renaming one here means renaming it in the
// layout too. The action blocks capture a bare this and must not outlive the controller.
IntroViewController::IntroViewController() {
    bindOutlet("doorLeftView", doorLeftView_);
    bindOutlet("doorRightView", doorRightView_);
    bindOutlet("playButton", playButton_);
    bindOutlet("doorFrameView", doorFrameView_);
    bindOutlet("blueLightDot", blueLightDot_);
    bindOutlet("yelloLightDot", yelloLightDot_);
    bindOutlet("orangeLightDot", orangeLightDot_);
    bindOutlet("introBackgroundView", introBackgroundView_);
    bindOutlet("introGreenThingyView", introGreenThingyView_);
    bindOutlet("introLabBannerView", introLabBannerView_);
    bindOutlet("introZebloView", introZebloView_);
    bindOutlet("holdSecondsImgView", holdSecondsImgView_);
    bindOutlet("forParentBtn", forParentBtn_);
    bindAction("onPlay:", [this](View* sender) { onPlay(sender); });
    bindAction("onForParent:", [this](View* sender) { onForParent(sender); });
    bindAction("onShareAppInviting:", [this](View* sender) { onShareAppInviting(sender); });
}

// Relies on shared_from_this, so the controller has to be owned by a shared_ptr already; the
// constructor is too early to call this.
std::weak_ptr<IntroViewController> IntroViewController::weakSelf() {
    return std::static_pointer_cast<IntroViewController>(shared_from_this());
}

// An empty block is skipped, which lets the owner leave callbacks unset.
void IntroViewController::call(const Block& block) {
    if (block)
        block();
}

// A playSound_ block, when set, replaces the shared SoundManager completely; the manager is then
// not asked at all.
void IntroViewController::playSound(int sound) const {
    if (playSound_)
        playSound_(sound);
    else
        SoundManager::shared().play(sound);
}

void IntroViewController::viewDidLoad() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    BaseViewController::viewDidLoad();
    if (forParentBtn_) {
        // The same kHoldLimit is compared again in touchEndedWithDuration, so the button and the
        // handler agree on how long a full hold is.
        forParentBtn_->updateImage(Image::named("more_apps"), Image::named("more_apps_down"), nullptr,
                                   kHoldLimit);
        forParentBtn_->setDelegate(std::static_pointer_cast<IntroViewController>(shared_from_this()));
        forParentBtn_->setUserInteractionEnabled(true);
    }
    showAppStore_ = false;
    localizeTexts();
    // The hint has to start hidden: touchEndedWithDuration shows it only when it finds it hidden.
    if (holdSecondsImgView_)
        holdSecondsImgView_->setHidden(true);
    if (introAnimated_) {
        // A view loaded again keeps the title as far as it got instead of
        // waiting, prepared and invisible, for an entrance that never comes.
        showTitleAsPlayed();
        return;
    }
    // The pieces are moved away before the delay below; otherwise they would stand in their final
    // places for 0.1 s and then jump.
    prepareIntroForAnimation();
    // Set when the entrance is scheduled, not when it ends, so a view loaded again in the middle
    // of it does not start a second chain.
    introAnimated_ = true;
    session::afterDelayOnMainThread(0.1, [weak = weakSelf()] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
        self->animateIntroIn();
    });
}

void IntroViewController::localizeTexts() {
    auto& strings = LocalizationManager::sharedInstance();
    // The cast gives null when the view is missing or is not a button, and the title is then left
    // alone.
    if (auto* parents = dynamic_cast<platform::ui::Button*>(view()->viewWithIdentifier("forParentsButton")))
        for (unsigned state : {platform::ui::kStateNormal, platform::ui::kStateHighlighted})
            parents->setTitle(strings.localizedStringForKey("For parents", "For parents"), state);
    // The hint carries words in some languages: its right edge and middle stay where the layout put them.
    if (auto hint = holdHintImage(); hint && holdSecondsImgView_) {
        // For example, a layout frame at x 200, y 100, sized 80 by 40, has its right edge at 280
        // and its middle at 120. A 120 by 60 picture then goes to x 160, y 90, keeping both.
        // Running this again with the same picture changes nothing.
        const Rect old = holdSecondsImgView_->frame();
        const Size size = hint->size();
        holdSecondsImgView_->setImage(hint);
        holdSecondsImgView_->setFrame(
            {old.maxX() - size.width, old.midY() - size.height / 2, size.width, size.height});
    }
}

// Works out each offset from the layout frame, so it expects views that carry no transform yet. A
// banner whose left edge is at 40 moves right by 984, putting that edge at 1024; a background
// whose bottom is at 568 moves up by 568, so its bottom edge rests at 0.
void IntroViewController::prepareIntroForAnimation() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    if (auto banner = introLabBannerView())
        banner->setTransform(AffineTransform::translation(1024 - banner->frame().minX(), 0));
    if (auto background = introBackgroundView())
        background->setTransform(AffineTransform::translation(0, -background->frame().maxY()));
    for (const ViewPtr& view :
         {ViewPtr(introGreenThingyView()), ViewPtr(introZebloView()), ViewPtr(playButton())})
        if (view)
            view->setTransform(AffineTransform::scale(0.0001));
}

// The steps are declared last to first because each block captures its successor by value. Counted
// from the moment the background lands, the green friend starts at 0 s, the lone pop comes at
// about 0.12 s, the mascot at 0.24 s and the Play button at 0.36 s.
void IntroViewController::animateIntroIn() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    auto weak = weakSelf();
    // Step 5: the Play button, then its pulse and the corner.
    auto playButtonIn = [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
        self->playSound(SoundManager::kPop1);
        // The rest of the chain hangs on this button's completion: without a Play button
        // onIntroAnimationPlayed is not reached and no promotional corner appears.
        if (auto play = self->playButton())
            controls::animateInScaleElastic(*play, 0, kBounceRatio, [weak] {
                auto self = weak.lock();
                if (!self)
                    return;
                WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
                self->playSound(SoundManager::kZebloTalk);
                // The pulse drives the button's transform, as the entrance does, so it waits until
                // the entrance has completed.
                self->pulsePlayButton();
                self->onIntroAnimationPlayed();
            });
    };
    // Step 4: the maker's mascot.
    auto mascotIn = [weak, playButtonIn] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
        self->playSound(SoundManager::kPop2);
        if (auto mascot = self->introZebloView())
            controls::animateInScaleElastic(*mascot, 0, kBounceRatio, {});
        session::afterDelayOnMainThread(kTitleStep, playButtonIn);
    };
    // Step 3: a pop alone.
    auto pop = [weak, mascotIn] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
        self->playSound(SoundManager::kPop2);
        session::afterDelayOnMainThread(kTitleStep, mascotIn);
    };
    // Step 2, once the background has landed: the green friend, who then wobbles for ever.
    auto greenIn = [weak, pop] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
        self->playSound(SoundManager::kPop1);
        if (auto green = self->introGreenThingyView())
            controls::animateInScaleElastic(*green, 0, kBounceRatio, [weak] {
                auto self = weak.lock();
                if (!self)
                    return;
                WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
                self->wobbleGreenThingy();
            });
        // Timed from the start of the green friend's entrance, not from its completion, so the
        // entrances may overlap.
        session::afterDelayOnMainThread(kTitleStep, pop);
    };
    // Step 1: the background drops in and the banner slides in.
    if (auto background = introBackgroundView())
        controls::animateInTranslationElastic(*background, 0, kBounceRatio, greenIn);
    else
        greenIn();
    if (auto banner = introLabBannerView())
        controls::animateInTranslationElastic(*banner, 0, kBounceRatio, {});
}

void IntroViewController::wobbleGreenThingy() {
    auto green = introGreenThingyView();
    if (!green)
        return;
    View::animate(1.0, 0, AnimationOptions::Repeat | AnimationOptions::Autoreverse,
                  [green] { green->setTransform(AffineTransform::translation(-10, 5)); });
}

// Without AllowUserInteraction the button would ignore touches while it animates, and this
// animation repeats without end.
void IntroViewController::pulsePlayButton() {
    auto play = playButton();
    if (!play)
        return;
    View::animate(0.6, 0,
                  AnimationOptions::Repeat | AnimationOptions::Autoreverse |
                      AnimationOptions::AllowUserInteraction,
                  [play] { play->setTransform(AffineTransform::scale(1.15)); });
}

// From here on showTitleAsPlayed restarts the idle loops on a view loaded again; before this point
// it leaves the work to the running chain.
void IntroViewController::onIntroAnimationPlayed() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    introAnimationPlayed_ = true;
    setupXPromoBrowser();
}

void IntroViewController::showTitleAsPlayed() {
    if (!introAnimationPlayed_)
        return; // the running entrance finishes on the new views
    wobbleGreenThingy();
    pulsePlayButton();
    // The corner was built inside the former view and has to be rebuilt in the new one. If onPlay
    // has already removed it, it stays away.
    if (xpromoBrowser_)
        setupXPromoBrowser();
}

void IntroViewController::setupXPromoBrowser() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    removeXPromoBrowser(); // one corner at a time
    const auto& container = view();
    const Rect bounds = container->bounds();
    const Size screen = platform::ui::Screen::bounds().size;
    Size panel{102, 131}, mini{88, 120};
    AffineTransform hint = AffineTransform::scale(1.2);
    // The pad takes both sizes one and a half times: the panel becomes 153 by 196.5 and the mini
    // 132 by 180.
    if (platform::ui::Device::idiom() == platform::ui::UserInterfaceIdiom::Pad) {
        panel = {panel.width * 1.5, panel.height * 1.5};
        mini = {mini.width * 1.5, mini.height * 1.5};
        hint = AffineTransform::scale(1.5).concat(AffineTransform::translation(-30, 0));
    }
    xpromoBrowser_ = XPromoBrowser::initWithPositionType(
        XPromoBrowser::kPositionBottomRight, XPromoBrowser::kAnimFromBelow, container,
        {0, 0, bounds.size.width, bounds.size.height}, {0, 5, 0, 5}, panel, true, mini, {0, 4}, false,
        {screen.width - 10, screen.height - 40}, hint);
    xpromoBrowser_->setStringURL(MakerWebPages::crossPromotionURL());
}

// Does nothing when there is no corner, which setupXPromoBrowser relies on the first time. cleanup
// comes before the reset because afterwards there is no pointer left to call it through.
void IntroViewController::removeXPromoBrowser() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    if (!xpromoBrowser_)
        return;
    xpromoBrowser_->cleanup();
    xpromoBrowser_.reset();
}

// Clears the corner and calls onBeforePlaySetup_ before anything fades, so the owner can prepare
// what the doors will reveal. The fade takes 0.3 s, the doors 2.2 s and the door frame 0.3 s, so
// onIntroFinished_ comes about 2.8 s after the press.
void IntroViewController::onPlay(View*) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    removeXPromoBrowser();
    call(onBeforePlaySetup_);
    auto weak = weakSelf();
    View::animate(
        0.3, 0, AnimationOptions::CurveEaseOut,
        [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
            for (const ViewPtr& view :
                 {ViewPtr(self->playButton()), ViewPtr(self->introBackgroundView()),
                  ViewPtr(self->introLabBannerView()), ViewPtr(self->introGreenThingyView()),
                  ViewPtr(self->introZebloView()), ViewPtr(self->forParentBtn()),
                  ViewPtr(self->holdSecondsImgView())})
                if (view)
                    view->setAlpha(0);
            if (self->holdSecondsImgView_)
                self->holdSecondsImgView_->setHidden(true);
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
            self->openDoors();
        });
}

void IntroViewController::openDoors() {
    lightUpDoorLights();
    playSound(SoundManager::kOpenSlidingDoor);
    auto weak = weakSelf();
    View::animate(
        2.2, 0, AnimationOptions::CurveLinear,
        [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
            if (auto left = self->doorLeftView()) {
                Rect frame = left->frame();
                // Subtracting the right edge, not the width, brings that edge exactly to 0
                // wherever the door began: at x -10 with width 170, maxX is 160 and the door ends
                // at x -170.
                frame.origin.x -= frame.maxX();
                left->setFrame(frame);
            }
            if (auto right = self->doorRightView()) {
                Rect frame = right->frame();
                // The right door moves by its own width, so its left edge ends where its right
                // edge was: from x 160 with width 160 it goes to 320.
                frame.origin.x += frame.size.width;
                right->setFrame(frame);
            }
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
            self->passThroughDoorFrame();
        });
}

void IntroViewController::passThroughDoorFrame() {
    // Done outside the animation block, so the lamps go out at once instead of fading while the
    // frame grows.
    for (const auto& lamp : {blueLightDot(), yelloLightDot(), orangeLightDot()})
        if (lamp)
            lamp->setAlpha(0);
    auto weak = weakSelf();
    View::animate(
        0.3, 0, AnimationOptions::CurveEaseIn,
        [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
            if (auto frame = self->doorFrameView())
                frame->setTransform(AffineTransform::scale(1.2));
            // What the root screen changes here is animated along.
            call(self->onAfterPlaySetup_);
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, "IntroViewController");
            // Asking an unloaded controller for its view would load one merely to remove it.
            if (self->isViewLoaded())
                self->view()->removeFromSuperview();
            // Called last, when the view has left the screen. The owner may drop its pointer to
            // this controller here, since the locked self keeps it alive until the block returns.
            call(self->onIntroFinished_);
        });
}

// The lamps start 0.1 s apart in a 0.4 s cycle, so yellow runs a quarter of a cycle behind blue
// and orange half a cycle. All three have started well before the 2.2 s door slide ends.
void IntroViewController::lightUpDoorLights() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    constexpr double kCycle = 0.4;
    if (auto blue = blueLightDot())
        blue->setImage(Image::animatedNamed("door-light_blue", kCycle));
    // Holds only the lamp, and weakly, so a late start finds nothing to do if the view has gone.
    auto later = [](ImageViewRef lamp, std::string frames) {
        return [lamp = std::move(lamp), frames = std::move(frames)] {
            if (auto view = lamp.lock())
                view->setImage(Image::animatedNamed(frames, kCycle));
        };
    };
    session::afterDelayOnMainThread(0.1, later(yelloLightDot_, "door-light_yellow"));
    session::afterDelayOnMainThread(0.2, later(orangeLightDot_, "door-light_orange"));
}

void IntroViewController::onForParent(View*) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    AnalyticsManager::shared().buttonPressed("ForParent");
    call(onGoToParent_);
}

// A hold of exactly kHoldLimit counts as long enough and opens the store through the same path as
// the button action; anything shorter only brings up the hint.
void IntroViewController::touchEndedWithDuration(double seconds) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    if (seconds >= kHoldLimit) {
        showAppStore_ = true;
        if (holdSecondsImgView_)
            holdSecondsImgView_->setHidden(true);
        onShareAppInviting(nullptr);
        return;
    }
    platform::Log::write("not enough seconds to hold,skip it");
    // A hint already showing is left alone, so repeated taps do not extend its time. After a full
    // hold showAppStore_ is still set, so the next short tap shows no hint and merely clears the
    // flag; the tap after that shows it again.
    if (holdSecondsImgView_ && holdSecondsImgView_->isHidden() && !showAppStore_) {
        holdSecondsImgView_->setHidden(false);
        session::afterDelayOnMainThread(kHintSeconds, [hint = ImageViewRef(holdSecondsImgView_)] {
            if (auto view = hint.lock())
                view->setHidden(true);
        });
    }
    showAppStore_ = false;
}

// The sender is unused, which is why touchEndedWithDuration can pass null.
void IntroViewController::onShareAppInviting(View*) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "IntroViewController");
    call(onOpenMoreAppStoreAction_);
}

} // namespace screens
