/*
 * Draws the friends mode of the walkie-talkie: the avatars with their glows, the sound wave, the
 * error banner, the search display and the invite screen. Events from the network and the controls
 * go to a FriendsModeController, which has this view as its presenter, and the show methods here
 * turn states and peer counts into pictures and animations. The controller exists only after
 * awakeFromLayout has checked the outlets, so events that arrive earlier are dropped. Delayed
 * steps carry the number of the visit they were started in, and reset() raises that number to
 * cancel them.
 */
#include "app/screens/MultiPlayerView.h"

#include "app/session/MainThreadDelay.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/LocalizationManager.h"
#include "app/services/Reachability.h"
#include "app/services/SoundManager.h"
#include "app/services/VolumeManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Storyboard.h"

#include <array>
#include <numbers>
#include <utility>

namespace screens {

using platform::Log;
using platform::ui::AffineTransform;
using platform::ui::AnimationOptions;
using platform::ui::Image;
using platform::ui::ImagePtr;
using platform::ui::ImageView;
using platform::ui::View;

namespace {

// The idle blink: the still face for eight beats, then one blink.
constexpr int kIdleOpenFrames = 8;
// A cycle has nine frames, eight open and one blink, so a frame lasts about 0.33 seconds at 3
// seconds and about 0.44 at 4.
constexpr float kMeIdleSeconds = 3.0f;
constexpr float kFriendIdleSeconds = 4.0f;
constexpr double kGroupIdleSeconds = 4.0;

// Calling an empty std::function throws, and the root screen need not set every block, so optional
// blocks are run through here.
void runIfSet(const WalkieTalkieBaseView::Block& block) {
    if (block)
        block();
}

// The application's services behind the friends mode: the local Wi-Fi
// monitor (one for the view's life), the shared volume service, the
// statistics and the sounds.
session::FriendsModeController::Services friendsModeServices() {
    using Controller = session::FriendsModeController;
    // The lambdas below share ownership of the monitor, which keeps it alive as long as the
    // services are held. Without a monitor, wifiReachable answers false.
    auto wifi = Reachability::reachabilityForLocalWiFi();
    if (wifi)
        wifi->startNotifier();
    // The observations' owner: their removal takes exactly these.
    auto observer = std::make_shared<int>(0);
    Controller::Services services;
    services.currentVolume = [] { return VolumeManager::shared().currentVolume(); };
    services.pauseVolumeDetection = [] { VolumeManager::shared().pauseDetection(); };
    services.resumeVolumeDetection = [] { VolumeManager::shared().resumeDetection(); };
    services.wifiReachable = [wifi] { return wifi && wifi->currentReachabilityStatus() == ReachableViaWiFi; };
    services.startWatching = [wifi, observer](std::function<void()> networkChanged,
                                              std::function<void(float)> volumeChanged) {
        auto& center = platform::NotificationCenter::defaultCenter();
        // The observer's address serves only as an identity. stopWatching holds the same shared
        // pointer, so the address stays taken, and cannot be reused by another object, for as long
        // as that service exists.
        center.addObserver(observer.get(), kReachabilityChangedNotification, wifi,
                           [wifi, networkChanged](const platform::Notification& note) {
                               // The cast brings the monitor to the base type the notification
                               // carries, so both sides compare as the same kind of pointer. A
                               // change reported by another monitor is ignored.
                               if (note.object.get() == static_cast<platform::Object*>(wifi.get()))
                                   networkChanged();
                           });
        center.addObserver(observer.get(), VolumeManager::kVolumeDidChangeNotification, nullptr,
                           [volumeChanged](const platform::Notification& note) {
                               volumeChanged(float(note.userInfo[VolumeManager::kVolumeKey].doubleValue()));
                           });
    };
    services.stopWatching = [observer] { platform::NotificationCenter::defaultCenter().removeObserver(observer.get()); };
    services.talkStarted = [] { AnalyticsManager::shared().multiWalkieTalkieTalk(); };
    services.talkLasted = [](double seconds) { AnalyticsManager::shared().multiWalkieTalkieTalkDurationInSeconds(seconds); };
    // Everything other than kPeerConnected gets the disconnect sound, so a new Sound value needs
    // its own case here.
    services.playSound = [](Controller::Sound sound) {
        SoundManager::shared().play(sound == Controller::Sound::kPeerConnected ? SoundManager::kUserConnected
                                                                              : SoundManager::kUserDisconnected);
    };
    return services;
}

} // namespace

// --- Making the view ---------------------------------------------------------

void MultiPlayerView::registerLayoutClasses() {
    // The static is initialised once, so the registration runs a single time however often views
    // are loaded.
    static const bool registered = [] {
        platform::ui::ClassRegistry::registerView<MultiPlayerView>("MultiPlayerView");
        platform::ui::ClassRegistry::registerView<controls::LongTouchView>("LongTouchView");
        return true;
    }();
    (void)registered;
}

// Registers first, because the layout names its classes and they have to be known when it is
// loaded. The result is never null: an empty layout or a first view of another class ends in a
// LayoutError.
std::shared_ptr<MultiPlayerView> MultiPlayerView::loadFromNib() {
    registerLayoutClasses();
    const auto views = platform::ui::Nib::load(kNibName, nullptr);
    auto view = views.empty() ? nullptr : std::dynamic_pointer_cast<MultiPlayerView>(views.front());
    if (!view)
        throw platform::ui::LayoutError(std::string(kNibName) + ".layout", "views[0]",
                                        "the first view is not a MultiPlayerView");
    return view;
}

// Ties the layout's names to the members; the views themselves arrive later, so nothing here may
// use them. The names, including the spelling "waveImgVIew", have to match the layout. An outlet
// added here also belongs in the list in awakeFromLayout, otherwise a missing connection shows up
// only as a null pointer in use.
MultiPlayerView::MultiPlayerView() {
    bindOutlet("errorView", errorView_);
    bindOutlet("errorImgView", errorImgView_);
    bindOutlet("peersActivityView", peersActivityView_);
    bindOutlet("peerMeView", peerMeView_);
    bindOutlet("peerFriendView", peerFriendView_);
    bindOutlet("peerGroupView", peerGroupView_);
    bindOutlet("peerMeGlow", peerMeGlow_);
    bindOutlet("peerFriendGlow", peerFriendGlow_);
    bindOutlet("peerGroupGlow", peerGroupGlow_);
    bindOutlet("waveImgVIew", waveImgVIew_);
    bindOutlet("searchActivityIndicator", searchActivityIndicator_);
    bindOutlet("searchTextView", searchTextView_);
    bindOutlet("friendInvitingView", friendInvitingView_);
    bindOutlet("invitingShareView", invitingShareView_);
    bindOutlet("invitingWifiView", invitingWifiView_);
    bindOutlet("btSend", btSend_);
    bindOutlet("holdSecondsTipView", holdSecondsTipView_);
    bindAction("onShareAppInviting:", [this](View*) { onShareAppInviting(); });
    bindAction("onBackFromInviteScreen:", [this](View*) { onBackFromInviteScreen(); });
    bindAction("onDismissInviteScreen:", [this](View*) { onDismissInviteScreen(); });
}

// Only the layout's own instance is a screen: the instances the layout check
// makes and drops are never awake and neither monitor nor log anything.
MultiPlayerView::~MultiPlayerView() {
    // reset() uses the outlets without checking them. awake_ is set only after all of them were
    // found connected, so it also keeps a view whose awakening failed on a missing outlet from
    // touching null pointers here.
    if (!awake_)
        return;
    Log::write("dealloc: MultiPlayerView");
    reset();
}

// Takes the view from loaded to usable, in a fixed order: check the outlets, make the controller,
// dress the controls, then reset to the resting picture. The methods below rely on the outlets
// checked here and do not test them again.
void MultiPlayerView::awakeFromLayout() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    // The button is held weakly, so it is tested with expired(), while the others are tested as
    // plain pointers. The first missing outlet is named in the error.
    const std::pair<const char*, bool> outlets[] = {
        {"errorView", bool(errorView_)},
        {"errorImgView", bool(errorImgView_)},
        {"peersActivityView", bool(peersActivityView_)},
        {"peerMeView", bool(peerMeView_)},
        {"peerFriendView", bool(peerFriendView_)},
        {"peerGroupView", bool(peerGroupView_)},
        {"peerMeGlow", bool(peerMeGlow_)},
        {"peerFriendGlow", bool(peerFriendGlow_)},
        {"peerGroupGlow", bool(peerGroupGlow_)},
        {"waveImgVIew", bool(waveImgVIew_)},
        {"searchActivityIndicator", bool(searchActivityIndicator_)},
        {"searchTextView", bool(searchTextView_)},
        {"friendInvitingView", bool(friendInvitingView_)},
        {"invitingShareView", bool(invitingShareView_)},
        {"invitingWifiView", bool(invitingWifiView_)},
        {"btSend", !btSend_.expired()},
        {"holdSecondsTipView", bool(holdSecondsTipView_)},
    };
    for (const auto& [name, connected] : outlets)
        if (!connected)
            throw platform::ui::LayoutError(std::string(kNibName) + ".layout", "",
                                            std::string("the outlet \"") + name + "\" is not connected");
    awake_ = true;
    controller_ = Controller::create(friendsModeServices());
    // Blocks set before the view woke are so far only in hooks_, because the setters had no
    // controller to pass them to. This hands them over in one go.
    controller_->hooks() = hooks_;
    controller_->setPresenter(std::static_pointer_cast<session::FriendsModePresenter>(self()));
    clearWave();
    holdSecondsTipView_->setHidden(true);
    auto button = btSend();
    const ImagePtr pressed = Image::named("invite_tell_friends_button_h");
    button->updateImage(Image::named("invite_tell_friends_button"), pressed, pressed, kHoldSeconds);
    button->setDelegate(self());
    localizeTexts(*this);
    // Made before reset(), which clears the banner's words through it.
    bannerWords_ = std::make_unique<BannerWords>(errorImgView_);
    reset();
}

// shared_from_this() yields the base type, hence the cast. It needs a shared pointer that already
// owns the view, so this cannot be used in the constructor or the destructor.
std::shared_ptr<MultiPlayerView> MultiPlayerView::self() {
    return std::static_pointer_cast<MultiPlayerView>(shared_from_this());
}

// Runs the step after the delay only if the view still exists and has not been reset since. A step
// planned in visit 3 is dropped when reset() has moved the count to 4, even though the view itself
// lives on. The step receives the view as an argument so that it need not capture a pointer of its
// own.
void MultiPlayerView::later(double seconds, std::function<void(MultiPlayerView&)> step) {
    std::weak_ptr<View> weakSelf = shared_from_this();
    session::afterDelayOnMainThread(seconds, [weakSelf, visit = visit_, step = std::move(step)] {
        auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock());
        if (view && view->visit_ == visit)
            step(*view);
    });
}

// --- Blocks of the root screen -------------------------------------------------

#define WT_MULTI_HOOK(setter, Type, hook)                                                                    \
    void MultiPlayerView::setter(Type block) {                                                               \
        WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");                                                 \
        hooks_.hook = std::move(block);                                                                      \
        if (controller_)                                                                                     \
            controller_->hooks().hook = hooks_.hook;                                                         \
    }
// Each line makes one setter that stores the block in hooks_ and, once there is a controller, in
// the controller's hooks as well. Both copies must stay equal, as onShareAppInviting runs the one
// in hooks_ directly.
WT_MULTI_HOOK(setOnGetNumberOfPeersConnected, CountBlock, peersConnected)
WT_MULTI_HOOK(setOnAbortAndBackToDefaultMode, Block, backToDefaultMode)
WT_MULTI_HOOK(setOnOpenAppStoreAction, Block, openAppStore)
WT_MULTI_HOOK(setOnAbortSpeaking, Block, abortSpeaking)
#undef WT_MULTI_HOOK

void MultiPlayerView::setOnSendEmailAction(EmailBlock block) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    sendEmail_ = std::move(block);
}

// The layout's texts are the English ones, which are also the keys.
void MultiPlayerView::localizeTexts(View& view) {
    // The current text is the key for the lookup, so this pass is meant for a freshly loaded
    // layout: once a label is translated, its text no longer is the key. Empty labels are skipped.
    if (auto* label = dynamic_cast<platform::ui::Label*>(&view); label && !label->text().empty())
        label->setText(LocalizationManager::sharedInstance().localizedStringForKey(label->text(), label->text()));
    for (const auto& subview : view.subviews())
        localizeTexts(*subview);
}

// --- State -------------------------------------------------------------------

void MultiPlayerView::showState(unsigned state, unsigned previous) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    // This relies on the numeric order of the state constants: each state from kStateTalking
    // upwards stops the idle animation and hides the gradient before its own case runs. A new
    // state's value therefore decides whether it gets this too.
    if (state >= kStateTalking) {
        stopIdleAnimation();
        runIfSet(onHideGradientBackground());
    }
    switch (state) {
    case kStateOff:
        runIfSet(onHideGradientBackground());
        break;
    case kStateSearching:
        resetPeerGlows();
        stopIdleAnimation();
        runIfSet(onHideGradientBackground());
        break;
    case kStateReady:
        // Without a connected peer the idle animation is not started, though the gradient is
        // hidden either way.
        if (numberOfPeersConnected() >= 1)
            startIdleAnimation();
        runIfSet(onHideGradientBackground());
        break;
    case kStateTalking:
        // The wave is turned half round while this side sends and upright while it receives, so
        // one picture serves both directions.
        showWave(true);
        animateGlowing(*peerMeGlow_);
        break;
    case kStateTalkingHeard:
        // The blinking runs on the views' own frame lists, so it is stopped before the talking and
        // listening pictures are set. The later resetPeersActivityAnimation() brings the blinking
        // back.
        stopAvatarAnimations();
        showAvatarActivity("peer_me_talk", "peer_friend_listen", "peer_group_listen");
        break;
    case kStateTalkFinishedAtPeers:
        stopGlow(*peerMeGlow_);
        clearWave();
        resetPeersActivityAnimation();
        break;
    case kStateIncoming:
        updatePeersGlow();
        showWave(false);
        break;
    case kStateListening:
        // Coming from kStateIncoming, the glow and the wave are already running and are left
        // alone. From any other state that step was skipped, so they are started here.
        if (previous != kStateIncoming) {
            updatePeersGlow();
            showWave(false);
        }
        stopAvatarAnimations();
        showAvatarActivity("peer_me_listen", "peer_friend_talk", "peer_group_talk");
        break;
    case kStateListeningEnded:
        resetPeerGlows();
        clearWave();
        resetPeersActivityAnimation();
        break;
    default:
        break;
    }
}

// --- Events from the walkie-talkie, handed to the controller ---------------------

void MultiPlayerView::onMultiPlayerChannelSelected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (!controller_)
        return;
    // The avatars go back to their idle faces before the controller hears of the selection, so
    // whatever it then asks the view to show is not overwritten.
    resetPeersActivityAnimation();
    controller_->channelSelected();
}

// This and the handlers down to onNetworkReceivingDidFinish only pass the event on. The controller
// is null until the view has woken, and events before that are dropped, not queued.
void MultiPlayerView::onPeerConnected() {
    if (controller_)
        controller_->peerConnected();
}
void MultiPlayerView::onPeerDisconnected() {
    if (controller_)
        controller_->peerDisconnected();
}
void MultiPlayerView::onAllPeersDisconnected() {
    if (controller_)
        controller_->allPeersDisconnected();
}
void MultiPlayerView::onNetworkSendingDidStart() {
    if (controller_)
        controller_->sendingDidStart();
}
void MultiPlayerView::onNetworkSendingDidStartRemotePeerDidReceived() {
    if (controller_)
        controller_->sendingReceivedByPeer();
}
void MultiPlayerView::onNetworkSendingDidFinish() {
    if (controller_)
        controller_->sendingDidFinish();
}
void MultiPlayerView::onNetworkSendingDidFinishRemotePeerDidFinished() {
    if (controller_)
        controller_->sendingFinishedAtPeers();
}
void MultiPlayerView::onNetworkReceivingWillStart() {
    if (controller_)
        controller_->receivingWillStart();
}
void MultiPlayerView::onNetworkReceivingDidStart() {
    if (controller_)
        controller_->receivingDidStart();
}
void MultiPlayerView::onNetworkReceivingDidFinish() {
    if (controller_)
        controller_->receivingDidFinish();
}

// --- Controls ----------------------------------------------------------------

void MultiPlayerView::touchEndedWithDuration(double seconds) {
    // The view does not judge the length of the hold; the controller gets the seconds as reported.
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (controller_)
        controller_->inviteHoldEnded(seconds);
}

void MultiPlayerView::showHoldTip(bool shown) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    holdSecondsTipView_->setHidden(!shown);
}

void MultiPlayerView::onShareAppInviting() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    runIfSet(hooks_.openAppStore);
}

void MultiPlayerView::onBackFromInviteScreen() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    std::weak_ptr<View> weakSelf = shared_from_this();
    // The controller is told only after the fade has ended, and only if the view is still there.
    // When the invite screen is not fully shown, the dismissal returns early and the controller
    // hears nothing.
    dismissInviteScreenWithCompletionCallback([weakSelf] {
        if (auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock()))
            view->controller_->backFromInviteScreen();
    });
}

void MultiPlayerView::onDismissInviteScreen() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    dismissInviteScreenWithCompletionCallback({});
}

bool MultiPlayerView::pointInside(platform::ui::Point point, const platform::ui::Event* event) const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    // Before the view is awake the outlets may be null, so the inherited test answers instead.
    if (!awake_)
        return View::pointInside(point, event);
    // Only one area takes touches at a time: the invite screen as soon as its alpha is anything
    // but 0, otherwise the avatars' area. A point elsewhere does not count as inside, although it
    // may lie within the view's bounds.
    const auto& area = friendInvitingView_->alpha() == 0 ? peersActivityView_ : friendInvitingView_;
    return area->frame().contains(point);
}

// --- Banner -------------------------------------------------------------------

void MultiPlayerView::showBanner(Banner banner) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    const char* picture = banner == Banner::kNoWifi      ? "no-wifi-error"
                          : banner == Banner::kLowVolume ? "low-volume-error"
                                                         : nullptr;
    // With no banner to show, the old picture and words stay in place, so the banner does not go
    // blank while it fades out. reset() is what clears them.
    if (picture) {
        errorImgView_->setImage(Image::named(picture));
        bannerWords_->show(banner == Banner::kNoWifi ? BannerWords::kNoWifi : BannerWords::kLowVolume);
    }
    View::animate(kFadeSeconds, [this, shown = picture != nullptr] { errorView_->setAlpha(shown ? 1 : 0); });
}

// --- Avatars and glows -----------------------------------------------------------

ImagePtr MultiPlayerView::peerAnimatedImageNamed(const std::string& name, double duration) {
    return Image::animatedNamed(name, duration);
}

// Pulses between the glow's present alpha and 1 without an end of its own. stopGlow leaves the
// alpha at 0, so a glow started after it swings between 0 and 1.
void MultiPlayerView::animateGlowing(View& view) {
    View::animate(kGlowPulseSeconds, 0, AnimationOptions::Repeat | AnimationOptions::Autoreverse,
                  [&view] { view.setAlpha(1.0); });
}

// A repeating animation does not finish by itself, so it has to be taken off the layer besides
// setting the alpha to 0.
void MultiPlayerView::stopGlow(View& glow) {
    glow.setAlpha(0);
    glow.layer().removeAllAnimations();
}

void MultiPlayerView::resetPeerGlows() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    for (const auto& glow : {peerMeGlow_, peerFriendGlow_, peerGroupGlow_})
        stopGlow(*glow);
}

void MultiPlayerView::updatePeersGlow() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    const unsigned now = state();
    // Outside the receiving states the glows are left as they are, which matters because the join
    // and leave animations call this in whatever state they end.
    if (now != kStateIncoming && now != kStateListening && now != kStateListeningEnded)
        return;
    const int peers = numberOfPeersConnected();
    // One peer lights the friend's glow, two or more the group's, none turns all off. If a second
    // peer joins during a message, the glow moves from the friend to the group. The other glow is
    // stopped first, so the two never pulse together.
    if (peers < 1) {
        resetPeerGlows();
    } else if (peers == 1) {
        stopGlow(*peerGroupGlow_);
        animateGlowing(*peerFriendGlow_);
    } else {
        stopGlow(*peerFriendGlow_);
        animateGlowing(*peerGroupGlow_);
    }
}

void MultiPlayerView::showPeerJoined(int peers) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    std::weak_ptr<View> weakSelf = shared_from_this();
    View::animate(
        kFadeSeconds, 0, AnimationOptions::CurveEaseIn,
        [this, peers] {
            // With one peer the friend's avatar comes in, with more the group's, and the invite
            // screen and the search display give way. A count of 0 changes nothing here.
            if (peers > 0) {
                toggleFriendGroupPeersOnFriendSelected(peers == 1);
                friendInvitingView_->setAlpha(0);
                hideSearching();
            }
        },
        [weakSelf](bool) {
            // The glow is worked out from the state and the peer count at the end of the fade, not
            // from the count passed in, as both may have changed meanwhile.
            if (auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock()))
                view->updatePeersGlow();
        });
}

void MultiPlayerView::showPeerLeft(int peers) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    std::weak_ptr<View> weakSelf = shared_from_this();
    View::animate(
        kFadeSeconds, 0, AnimationOptions::CurveEaseOut,
        [this, peers] {
            // When the last peer leaves, both avatars go offstage. From two peers down to one, the
            // friend's avatar takes the group's place.
            if (peers < 1)
                resetTranslations();
            else
                toggleFriendGroupPeersOnFriendSelected(peers == 1);
        },
        [weakSelf](bool) {
            if (auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock()))
                view->updatePeersGlow();
        });
}

// Brings the glows, faces and wave to rest but does not move the avatars; their places are changed
// by resetTranslations and toggleFriendGroupPeersOnFriendSelected.
void MultiPlayerView::showAllPeersGone() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    resetPeerGlows();
    resetPeersActivityAnimation();
    clearWave();
}

void MultiPlayerView::toggleFriendGroupPeersOnFriendSelected(bool friendSelected) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    // Hidden avatars are shifted aside by kOffstage rather than hidden. Both transforms are set on
    // each call, so exactly one of the two is in place whatever was shown before.
    const auto offstage = AffineTransform::translation(kOffstage, 0);
    peerFriendView_->setTransform(friendSelected ? AffineTransform::identity() : offstage);
    peerGroupView_->setTransform(friendSelected ? offstage : AffineTransform::identity());
}

void MultiPlayerView::resetTranslations() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    peerFriendView_->setTransform(AffineTransform::translation(kOffstage, 0));
    peerGroupView_->setTransform(AffineTransform::translation(kOffstage, 0));
}

// Two techniques are at work: me and the friend blink through frame lists, while the group has a
// single animated image. That is why stopAvatarAnimations deals with two views only; the group's
// idle picture ends when another image is set.
void MultiPlayerView::resetPeersActivityAnimation() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    playPeerIdleAnimationOnView(*peerMeView_, "me", kMeIdleSeconds);
    playPeerIdleAnimationOnView(*peerFriendView_, "friend", kFriendIdleSeconds);
    peerGroupView_->setImage(peerAnimatedImageNamed("peer_group_idle", kGroupIdleSeconds));
}

void MultiPlayerView::playPeerIdleAnimationOnView(ImageView& view, const std::string& animName, float duration) {
    const ImagePtr open = Image::named("peer_" + animName + "_wait_normal");
    const ImagePtr blink = Image::named("peer_" + animName + "_wait_blink");
    std::vector<ImagePtr> frames;
    // A picture that cannot be found is left out, so the frame list never holds a null image. If
    // both are missing the list is empty.
    if (open)
        frames.assign(kIdleOpenFrames, open);
    if (blink)
        frames.push_back(blink);
    // The still face is what shows whenever the blinking stops.
    view.setImage(open);
    view.setAnimationImages(std::move(frames));
    view.setAnimationDuration(duration);
    // Zero means repeat without end; the blinking lasts until stopAnimating().
    view.setAnimationRepeatCount(0);
    view.startAnimating();
}

void MultiPlayerView::stopAvatarAnimations() {
    peerMeView_->stopAnimating();
    peerFriendView_->stopAnimating();
}

void MultiPlayerView::showAvatarActivity(const char* me, const char* friendName, const char* group) {
    // The friend and the group both get their picture although one of them is offstage. If the
    // peer count changes in mid-talk, the avatar that slides in already shows the right activity.
    peerMeView_->setImage(peerAnimatedImageNamed(me));
    peerFriendView_->setImage(peerAnimatedImageNamed(friendName));
    peerGroupView_->setImage(peerAnimatedImageNamed(group));
}

void MultiPlayerView::showWave(bool turned) {
    // The transform is set in both cases because clearWave removes only the image and leaves an
    // earlier half turn behind.
    waveImgVIew_->setTransform(turned ? AffineTransform::rotation(std::numbers::pi) : AffineTransform::identity());
    waveImgVIew_->setImage(peerAnimatedImageNamed("wave", kWaveSeconds));
}

void MultiPlayerView::clearWave() {
    waveImgVIew_->setImage(nullptr);
}

// --- Searching and the invite screen ----------------------------------------------

void MultiPlayerView::displaySearching() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    searchActivityIndicator_->setHidden(false);
    searchActivityIndicator_->startAnimating();
    searchTextView_->setHidden(false);
}

void MultiPlayerView::showSearching(bool shown) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (shown)
        displaySearching();
    else
        hideSearching();
}

void MultiPlayerView::hideSearching() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    searchActivityIndicator_->stopAnimating();
    searchActivityIndicator_->setHidden(true);
    searchTextView_->setHidden(true);
}

bool MultiPlayerView::isInviteScreenShown() const {
    // Only a full alpha of 1 counts as shown. At 0.5 the answer is no, while pointInside already
    // directs touches to the invite screen.
    return friendInvitingView_->alpha() == 1;
}

void MultiPlayerView::showInviteScreen(bool shown) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (!shown) {
        // Hiding a screen that is not shown starts no animation.
        if (isInviteScreenShown())
            View::animate(kFadeSeconds, [this] { friendInvitingView_->setAlpha(0); });
        return;
    }
    // A repeated request stops here, so it does not start a second round of scrolling beside the
    // running one.
    if (isInviteScreenShown())
        return;
    std::weak_ptr<View> weakSelf = shared_from_this();
    View::animate(
        kFadeSeconds, [this] { friendInvitingView_->setAlpha(1); },
        [weakSelf](bool) {
            if (auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock()))
                view->animateInviteScreenMessageScrolling();
        });
}

// The two panels take turns: both slide right by the screen's width, then the
// one that left the screen goes round to the left again.
void MultiPlayerView::animateInviteScreenMessageScrolling() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    // Each round ends by calling this method again, so this check is what ends the scrolling once
    // the invite screen has gone. A reset ends it too, because later() drops the waiting step.
    if (!isInviteScreenShown())
        return;
    const double width = friendInvitingView_->frame().width();
    later(kScrollPauseSeconds, [width](MultiPlayerView& view) {
        std::weak_ptr<View> weakView = view.shared_from_this();
        const std::array<std::shared_ptr<View>, 2> panels = {view.invitingShareView_, view.invitingWifiView_};
        View::animate(
            kScrollSlideSeconds,
            [panels, width] {
                for (const auto& panel : panels)
                    panel->setCenter({panel->center().x + width, panel->center().y});
            },
            [weakView, width](bool) {
                auto self = std::static_pointer_cast<MultiPlayerView>(weakView.lock());
                if (!self)
                    return;
                auto& share = *self->invitingShareView_;
                auto& wifi = *self->invitingWifiView_;
                // The panels are told apart by position, not by name, so the same code serves
                // every round. With a width of 320 and centres at 160 and -160, the slide gives
                // 480 and 160; the one at 480 moves back by 640 to -160 and waits on the left for
                // its next turn.
                View& further = share.center().x > wifi.center().x ? share : wifi;
                further.setCenter({further.center().x - 2 * width, further.center().y});
                self->animateInviteScreenMessageScrolling();
            });
    });
}

void MultiPlayerView::dismissInviteScreenWithCompletionCallback(Block completion) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    // The completion is dropped, not run, when there is nothing to dismiss. An empty completion,
    // as onDismissInviteScreen passes, is allowed.
    if (!isInviteScreenShown())
        return;
    View::animate(
        kFadeSeconds, [this] { friendInvitingView_->setAlpha(0); },
        [completion = std::move(completion)](bool) { runIfSet(completion); });
}

// --- Reset -------------------------------------------------------------------

void MultiPlayerView::reset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    WalkieTalkieBaseView::reset();
    // Raised before anything else of this class is reset, so no step planned earlier can act on
    // the new visit.
    ++visit_;
    // The controller is reset before the pictures, so anything it makes the view show on the way
    // is overwritten by the lines below.
    if (controller_)
        controller_->reset();
    waveImgVIew_->setTransform(AffineTransform::identity());
    errorView_->setAlpha(0);
    errorImgView_->setImage(nullptr);
    // The words are made late in awakeFromLayout, so they can be absent if the awakening broke off
    // after awake_ was set and the destructor calls this.
    if (bannerWords_)
        bannerWords_->show("");
    hideSearching();
    friendInvitingView_->setAlpha(0);
    // The faces start blinking again even though the next line moves the friend and the group
    // offstage; they are then ready when a peer joins.
    resetPeersActivityAnimation();
    resetTranslations();
    resetPeerGlows();
}

} // namespace screens
