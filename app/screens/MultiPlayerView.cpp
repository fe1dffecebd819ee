#include "app/screens/MultiPlayerView.h"

#include "app/session/MainThreadDelay.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/LocalizationManager.h"
#include "app/services/Reachability.h"
#include "app/services/SoundManager.h"
#include "app/services/VolumeManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runloop/Timer.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Storyboard.h"

#include <array>
#include <cstdio>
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
constexpr float kMeIdleSeconds = 3.0f;
constexpr float kFriendIdleSeconds = 4.0f;
constexpr double kGroupIdleSeconds = 4.0;

void runIfSet(const WalkieTalkieBaseView::Block& block) {
    if (block)
        block();
}

} // namespace

// --- Making the view ---------------------------------------------------------

void MultiPlayerView::registerLayoutClasses() {
    static const bool registered = [] {
        platform::ui::ClassRegistry::registerView<MultiPlayerView>("MultiPlayerView");
        platform::ui::ClassRegistry::registerView<controls::LongTouchView>("LongTouchView");
        return true;
    }();
    (void)registered;
}

std::shared_ptr<MultiPlayerView> MultiPlayerView::loadFromNib() {
    registerLayoutClasses();
    const auto views = platform::ui::Nib::load(kNibName, nullptr);
    auto view = views.empty() ? nullptr : std::dynamic_pointer_cast<MultiPlayerView>(views.front());
    if (!view)
        throw platform::ui::LayoutError(std::string(kNibName) + ".layout", "views[0]",
                                        "the first view is not a MultiPlayerView");
    return view;
}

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
    if (!awake_)
        return;
    Log::write("dealloc: MultiPlayerView");
    reset();
}

void MultiPlayerView::awakeFromLayout() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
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
    wifiReachability_ = Reachability::reachabilityForLocalWiFi();
    if (wifiReachability_)
        wifiReachability_->startNotifier();
    clearWave();
    showAppStore_ = false;
    holdSecondsTipView_->setHidden(true);
    auto button = btSend();
    const ImagePtr pressed = Image::named("invite_tell_friends_button_h");
    button->updateImage(Image::named("invite_tell_friends_button"), pressed, pressed, kHoldSeconds);
    button->setDelegate(self());
    localizeTexts(*this);
    bannerWords_ = std::make_unique<BannerWords>(errorImgView_);
    reset();
}

std::shared_ptr<MultiPlayerView> MultiPlayerView::self() {
    return std::static_pointer_cast<MultiPlayerView>(shared_from_this());
}

void MultiPlayerView::later(double seconds, bool sameVisit, std::function<void(MultiPlayerView&)> step) {
    std::weak_ptr<View> weakSelf = shared_from_this();
    session::afterDelayOnMainThread(seconds, [weakSelf, visit = visit_, sameVisit, step = std::move(step)] {
        auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock());
        if (view && (!sameVisit || view->visit_ == visit))
            step(*view);
    });
}

// The layout's texts are the English ones, which are also the keys.
void MultiPlayerView::localizeTexts(View& view) {
    if (auto* label = dynamic_cast<platform::ui::Label*>(&view); label && !label->text().empty())
        label->setText(LocalizationManager::sharedInstance().localizedStringForKey(label->text(), label->text()));
    for (const auto& subview : view.subviews())
        localizeTexts(*subview);
}

// --- State -------------------------------------------------------------------

int MultiPlayerView::numberOfPeersConnected() const {
    return peersConnected_ ? peersConnected_() : 0;
}

unsigned MultiPlayerView::stateAfterTalk() const {
    return numberOfPeersConnected() >= 1 ? kStateReady : kStateSearching;
}

void MultiPlayerView::setState(unsigned state) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (state == state_)
        return;
    const unsigned previous = state_;
    state_ = state;
    Log::write("setState: state: " + std::to_string(state));
    // Volume announcements are paused only while a talk of this device is on,
    // however it ends (the volume manager is shared by every mode).
    if (!isOwnTalkOn())
        resumeVolumeDetection();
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
        if (numberOfPeersConnected() >= 1)
            startIdleAnimation();
        runIfSet(onHideGradientBackground());
        break;
    case kStateTalking:
        showWave(true);
        animateGlowing(*peerMeGlow_);
        VolumeManager::shared().pauseDetection();
        pausedVolumeDetection_ = true;
        spearkStartTime_ = platform::Date::now();
        AnalyticsManager::shared().multiWalkieTalkieTalk();
        break;
    case kStateTalkingHeard:
        stopAvatarAnimations();
        showAvatarActivity("peer_me_talk", "peer_friend_listen", "peer_group_listen");
        break;
    case kStateTalkEnded:
        reportTalkDuration();
        break;
    case kStateTalkFinishedAtPeers:
        stopGlow(*peerMeGlow_);
        clearWave();
        resetPeersActivityAnimation();
        setState(stateAfterTalk());
        break;
    case kStateIncoming:
        updatePeersGlow();
        showWave(false);
        break;
    case kStateListening:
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
        setState(stateAfterTalk());
        break;
    default:
        break;
    }
}

void MultiPlayerView::resumeVolumeDetection() {
    if (!pausedVolumeDetection_)
        return;
    pausedVolumeDetection_ = false;
    VolumeManager::shared().resumeDetection();
}

void MultiPlayerView::reportTalkDuration() {
    if (!spearkStartTime_)
        return;
    const double seconds = platform::Date::now().timeIntervalSince(*spearkStartTime_);
    spearkStartTime_.reset();
    AnalyticsManager::shared().multiWalkieTalkieTalkDurationInSeconds(seconds);
}

// --- Events from the walkie-talkie -----------------------------------------------
// A view that is off (state 0: reset, another mode shown) ignores the
// protocol's events until its mode is chosen again; the end-of-playback step
// every mode change runs must not set a hidden view going.

void MultiPlayerView::onMultiPlayerChannelSelected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    setState(kStateSearching);
    if (!observing_) {
        observing_ = true;
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(this, kReachabilityChangedNotification, wifiReachability_,
                           [this](const platform::Notification& note) { reachabilityChanged(note); });
        center.addObserver(this, VolumeManager::kVolumeDidChangeNotification, nullptr,
                           [this](const platform::Notification& note) { deviceVolumeChanged(note); });
    }
    resetPeersActivityAnimation();
    displaySearching();
    checkVolumeStatus();
    checkLocalWifiConnection();
    updateErrorView();
}

void MultiPlayerView::onPeerConnected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (state_ == kStateOff)
        return;
    wtFriendShow();
    if (state_ == kStateSearching)
        setState(kStateReady);
}

void MultiPlayerView::onPeerDisconnected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (state_ == kStateOff)
        return;
    wtFriendHide();
}

void MultiPlayerView::onAllPeersDisconnected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (state_ == kStateOff)
        return;
    resetPeerGlows();
    resetPeersActivityAnimation();
    // Only a talk of this device is aborted; while listening there is no talk
    // button to release.
    if (isOwnTalkOn())
        runIfSet(onAbortSpeaking());
    clearWave();
    setState(kStateSearching);
    displaySearching();
    if (!(searchTimeoutTimer_ && searchTimeoutTimer_->isValid()))
        startDisplaySearchTimer();
}

void MultiPlayerView::onNetworkSendingDidStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (state_ != kStateOff)
        setState(kStateTalking);
}

// The reports of the listeners and the end of sending belong to a talk of
// this device: after an abort (every peer gone) the view stays where it is
// and only the talk's duration is still reported.
void MultiPlayerView::onNetworkSendingDidStartRemotePeerDidReceived() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (isOwnTalkOn())
        setState(kStateTalkingHeard);
}

void MultiPlayerView::onNetworkSendingDidFinish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (isOwnTalkOn())
        setState(kStateTalkEnded);
    else
        reportTalkDuration();
}

void MultiPlayerView::onNetworkSendingDidFinishRemotePeerDidFinished() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (isOwnTalkOn())
        setState(kStateTalkFinishedAtPeers);
}

void MultiPlayerView::onNetworkReceivingWillStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (state_ != kStateOff)
        setState(kStateIncoming);
}

void MultiPlayerView::onNetworkReceivingDidStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (state_ != kStateOff)
        setState(kStateListening);
}

void MultiPlayerView::onNetworkReceivingDidFinish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (state_ != kStateOff)
        setState(kStateListeningEnded);
}

// --- Controls ----------------------------------------------------------------

void MultiPlayerView::touchEndedWithDuration(double seconds) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (seconds >= kHoldSeconds) {
        showAppStore_ = true;
        holdSecondsTipView_->setHidden(true);
        onShareAppInviting();
        return;
    }
    Log::write("not enough seconds to hold,skip it");
    // The release after a confirmed hold reports 0 too: it shows no tip.
    if (holdSecondsTipView_->isHidden() && !showAppStore_) {
        holdSecondsTipView_->setHidden(false);
        later(kTipSeconds, false, [](MultiPlayerView& view) { view.holdSecondsTipView_->setHidden(true); });
    }
    showAppStore_ = false;
}

void MultiPlayerView::onShareAppInviting() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    runIfSet(openAppStore_);
}

void MultiPlayerView::onBackFromInviteScreen() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    std::weak_ptr<View> weakSelf = shared_from_this();
    dismissInviteScreenWithCompletionCallback([weakSelf] {
        if (auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock()))
            runIfSet(view->onAbortAndBackToDefaultMode());
    });
}

void MultiPlayerView::onDismissInviteScreen() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    dismissInviteScreenWithCompletionCallback({});
}

bool MultiPlayerView::pointInside(platform::ui::Point point, const platform::ui::Event* event) const {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (!awake_)
        return View::pointInside(point, event);
    const auto& area = friendInvitingView_->alpha() == 0 ? peersActivityView_ : friendInvitingView_;
    return area->frame().contains(point);
}

// --- Connection and banner -----------------------------------------------------

void MultiPlayerView::reachabilityChanged(const platform::Notification& notification) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (notification.object.get() != static_cast<platform::Object*>(wifiReachability_.get()))
        return;
    later(kReachabilityDelaySeconds, true, [](MultiPlayerView& view) {
        view.checkLocalWifiConnection();
        view.updateErrorView();
    });
}

void MultiPlayerView::checkLocalWifiConnection() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    setWifiConnected(wifiReachability_ && wifiReachability_->currentReachabilityStatus() == ReachableViaWiFi);
}

void MultiPlayerView::updateErrorView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    const char* picture = !wifiConnected_ ? "no-wifi-error" : volumeTooLow_ ? "low-volume-error" : nullptr;
    if (picture) {
        errorImgView_->setImage(Image::named(picture));
        bannerWords_->show(!wifiConnected_ ? BannerWords::kNoWifi : BannerWords::kLowVolume);
    }
    View::animate(kFadeSeconds, [this, shown = picture != nullptr] { errorView_->setAlpha(shown ? 1 : 0); });
}

void MultiPlayerView::setWifiConnected(bool connected) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (connected == wifiConnected_)
        return;
    wifiConnected_ = connected;
    Log::write("wifi connected: " + std::to_string(connected ? 1 : 0));
    if (connected) {
        if (!(searchTimeoutTimer_ && searchTimeoutTimer_->isValid()))
            startDisplaySearchTimer();
    } else {
        invalidateSearchTimeoutTimer();
    }
    if (isInviteScreenShown())
        View::animate(kFadeSeconds, [this] { friendInvitingView_->setAlpha(0); });
}

void MultiPlayerView::checkVolumeStatus() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    volumeTooLow_ = VolumeManager::shared().currentVolume() < kLowVolume;
}

void MultiPlayerView::deviceVolumeChanged(const platform::Notification& notification) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    const float volume = float(notification.userInfo[VolumeManager::kVolumeKey].doubleValue());
    char line[64];
    std::snprintf(line, sizeof line, "changed volume in callbck: %f", double(volume));
    Log::write(line);
    volumeTooLow_ = volume < kLowVolume;
    updateErrorView();
}

// --- Avatars and glows -----------------------------------------------------------

ImagePtr MultiPlayerView::peerAnimatedImageNamed(const std::string& name, double duration) {
    return Image::animatedNamed(name, duration);
}

void MultiPlayerView::animateGlowing(View& view) {
    View::animate(kGlowPulseSeconds, 0, AnimationOptions::Repeat | AnimationOptions::Autoreverse,
                  [&view] { view.setAlpha(1.0); });
}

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
    if (state_ != kStateIncoming && state_ != kStateListening && state_ != kStateListeningEnded)
        return;
    const int peers = numberOfPeersConnected();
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

void MultiPlayerView::wtFriendShow() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    const int peers = numberOfPeersConnected();
    Log::write("wtFriendShow number of peers: " + std::to_string(peers));
    std::weak_ptr<View> weakSelf = shared_from_this();
    View::animate(
        kFadeSeconds, 0, AnimationOptions::CurveEaseIn,
        [this, peers] {
            if (peers > 0) {
                toggleFriendGroupPeersOnFriendSelected(peers == 1);
                friendInvitingView_->setAlpha(0);
                hideSearching();
            }
        },
        [weakSelf](bool) {
            if (auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock()))
                view->updatePeersGlow();
        });
    SoundManager::shared().play(SoundManager::kUserConnected);
}

void MultiPlayerView::wtFriendHide() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    const int peers = numberOfPeersConnected();
    Log::write("wtFriendHide number of peers: " + std::to_string(peers));
    std::weak_ptr<View> weakSelf = shared_from_this();
    View::animate(
        kFadeSeconds, 0, AnimationOptions::CurveEaseOut,
        [this, peers] {
            if (peers < 1)
                resetTranslations();
            else
                toggleFriendGroupPeersOnFriendSelected(peers == 1);
        },
        [weakSelf](bool) {
            if (auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock()))
                view->updatePeersGlow();
        });
    SoundManager::shared().play(SoundManager::kUserDisconnected);
}

void MultiPlayerView::toggleFriendGroupPeersOnFriendSelected(bool friendSelected) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    const auto offstage = AffineTransform::translation(kOffstage, 0);
    peerFriendView_->setTransform(friendSelected ? AffineTransform::identity() : offstage);
    peerGroupView_->setTransform(friendSelected ? offstage : AffineTransform::identity());
}

void MultiPlayerView::resetTranslations() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    peerFriendView_->setTransform(AffineTransform::translation(kOffstage, 0));
    peerGroupView_->setTransform(AffineTransform::translation(kOffstage, 0));
}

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
    if (open)
        frames.assign(kIdleOpenFrames, open);
    if (blink)
        frames.push_back(blink);
    // The still face is what shows whenever the blinking stops.
    view.setImage(open);
    view.setAnimationImages(std::move(frames));
    view.setAnimationDuration(duration);
    view.setAnimationRepeatCount(0);
    view.startAnimating();
}

void MultiPlayerView::stopAvatarAnimations() {
    peerMeView_->stopAnimating();
    peerFriendView_->stopAnimating();
}

void MultiPlayerView::showAvatarActivity(const char* me, const char* friendName, const char* group) {
    peerMeView_->setImage(peerAnimatedImageNamed(me));
    peerFriendView_->setImage(peerAnimatedImageNamed(friendName));
    peerGroupView_->setImage(peerAnimatedImageNamed(group));
}

void MultiPlayerView::showWave(bool turned) {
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

void MultiPlayerView::hideSearching() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    invalidateSearchTimeoutTimer();
    searchActivityIndicator_->stopAnimating();
    searchActivityIndicator_->setHidden(true);
    searchTextView_->setHidden(true);
}

void MultiPlayerView::startDisplaySearchTimer() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (!wifiConnected_)
        return;
    invalidateSearchTimeoutTimer();
    std::weak_ptr<View> weakSelf = shared_from_this();
    searchTimeoutTimer_ = platform::Timer::scheduled(kSearchTimeoutSeconds, false, [weakSelf](platform::Timer&) {
        if (auto view = std::static_pointer_cast<MultiPlayerView>(weakSelf.lock()))
            view->showInviteScreen();
    });
}

void MultiPlayerView::invalidateSearchTimeoutTimer() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    if (searchTimeoutTimer_)
        searchTimeoutTimer_->invalidate();
    searchTimeoutTimer_.reset();
}

bool MultiPlayerView::isInviteScreenShown() const {
    return friendInvitingView_->alpha() == 1;
}

void MultiPlayerView::showInviteScreen() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
    invalidateSearchTimeoutTimer();
    if (numberOfPeersConnected() > 0 || isInviteScreenShown())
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
    if (!isInviteScreenShown())
        return;
    const double width = friendInvitingView_->frame().width();
    later(kScrollPauseSeconds, true, [width](MultiPlayerView& view) {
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
                View& further = share.center().x > wifi.center().x ? share : wifi;
                further.setCenter({further.center().x - 2 * width, further.center().y});
                self->animateInviteScreenMessageScrolling();
            });
    });
}

void MultiPlayerView::dismissInviteScreenWithCompletionCallback(Block completion) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");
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
    ++visit_;
    setState(kStateOff);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
    resumeVolumeDetection();
    spearkStartTime_.reset();
    waveImgVIew_->setTransform(AffineTransform::identity());
    errorView_->setAlpha(0);
    errorImgView_->setImage(nullptr);
    if (bannerWords_)
        bannerWords_->show("");
    hideSearching();
    friendInvitingView_->setAlpha(0);
    invalidateSearchTimeoutTimer();
    resetPeersActivityAnimation();
    resetTranslations();
    resetPeerGlows();
    // Without the setter's steps, so that the next check counts as a change.
    wifiConnected_ = false;
}

} // namespace screens
