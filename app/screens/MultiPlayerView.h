#pragma once
// The screen of the multi-player walkie-talkie: the child ("me"), one friend
// or a group of friends as avatars, a sound wave and glows that tell who
// talks and who listens, a "searching" display while nobody is connected, an
// invite screen when nobody shows up within six seconds, and a banner when
// there is no Wi-Fi or the volume is too low. It has no networking of its
// own: the walkie-talkie runs the protocol and the root screen hands its
// events here; the view turns them into its numbered state and the state into
// pictures and animations. Made from the layout "MultiPlayerView" (call
// registerLayoutClasses() first, or use loadFromNib()). Main thread only.
#include "app/controls/LongTouchView.h"
#include "app/screens/BannerWords.h"
#include "app/screens/WalkieTalkieBaseView.h"
#include "platform/foundation/Date.h"
#include "platform/ui/LayoutOwner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Reachability;
namespace platform {
struct Notification;
class Timer;
} // namespace platform
namespace platform::ui {
class ActivityIndicatorView;
class ImageView;
} // namespace platform::ui

namespace screens {

class MultiPlayerView : public WalkieTalkieBaseView,
                        public platform::ui::LayoutOwner,
                        public controls::LongTouchViewDelegate {
public:
    // The screen's states (the numbers are the screen's own: 3 and 8 are unused).
    enum State : unsigned {
        kStateOff = 0,
        kStateSearching = 1,            // nobody connected
        kStateReady = 2,                // connected, nobody talking
        kStateTalking = 4,              // the local talk started
        kStateTalkingHeard = 5,         // a peer plays the local talk
        kStateTalkEnded = 6,            // the local talk ended
        kStateTalkFinishedAtPeers = 7,  // the peers finished playing it; passes on at once
        kStateIncoming = 9,             // a peer announced a talk
        kStateListening = 10,           // playback of the peer's talk started
        kStateListeningEnded = 11,      // playback ended; passes on at once
    };

    using CountBlock = std::function<int()>;
    using EmailCompletion = std::function<void(bool sent)>;
    using EmailBlock = std::function<void(const std::string& subject, const std::string& content, EmailCompletion)>;

    static constexpr const char* kNibName = "MultiPlayerView";
    static constexpr double kSearchTimeoutSeconds = 6.0;
    static constexpr double kFadeSeconds = 0.3;
    static constexpr double kHoldSeconds = 3.0;
    static constexpr double kTipSeconds = 1.5;
    static constexpr double kReachabilityDelaySeconds = 1.0;
    static constexpr double kScrollPauseSeconds = 2.0;
    static constexpr double kScrollSlideSeconds = 0.5;
    static constexpr double kGlowPulseSeconds = 0.5;
    static constexpr double kWaveSeconds = 3.0;
    static constexpr float kLowVolume = 0.2f;
    // How far the friend and group avatars move out of sight.
    static constexpr double kOffstage = 250;

    // Registers the classes the layout names (this view and the hold button).
    static void registerLayoutClasses();
    // The first view of the layout "MultiPlayerView", wired and awake; throws
    // platform::ui::LayoutError when the layout is broken.
    static std::shared_ptr<MultiPlayerView> loadFromNib();

    // Binds the outlets and actions; the layout's subviews come later.
    MultiPlayerView();
    ~MultiPlayerView() override;
    std::string className() const override { return "MultiPlayerView"; }

    // After loading: makes the local Wi-Fi monitor and starts it, clears the
    // wave, hides the tip, gives the hold button its pictures with a 3-second
    // threshold and this view as its delegate, resets. Throws
    // platform::ui::LayoutError when an outlet is not connected.
    void awakeFromLayout() override;

    // Properties.
    unsigned state() const { return state_; }
    void setState(unsigned state);
    bool wifiConnected() const { return wifiConnected_; }
    void setWifiConnected(bool connected);
    bool volumeTooLow() const { return volumeTooLow_; }
    bool showAppStore() const { return showAppStore_; }
    // When the local talk started; none outside a talk.
    std::optional<platform::Date> spearkStartTime() const { return spearkStartTime_; }
    const std::shared_ptr<Reachability>& wifiReachability() const { return wifiReachability_; }
    const std::shared_ptr<platform::Timer>& searchTimeoutTimer() const { return searchTimeoutTimer_; }

    // Blocks from the root screen.
#define WT_MULTI_BLOCK(Type, getter, setter, member)                                                         \
    const Type& getter() const {                                                                             \
        return member;                                                                                       \
    }                                                                                                        \
    void setter(Type block) {                                                                                \
        WT_ASSERT_ON_SEQUENCE(sequence_, "MultiPlayerView");                                                 \
        member = std::move(block);                                                                           \
    }
    WT_MULTI_BLOCK(CountBlock, onGetNumberOfPeersConnected, setOnGetNumberOfPeersConnected, peersConnected_)
    WT_MULTI_BLOCK(Block, onAbortAndBackToDefaultMode, setOnAbortAndBackToDefaultMode, abortAndBack_)
    WT_MULTI_BLOCK(EmailBlock, onSendEmailAction, setOnSendEmailAction, sendEmail_)
    WT_MULTI_BLOCK(Block, onOpenAppStoreAction, setOnOpenAppStoreAction, openAppStore_)
    WT_MULTI_BLOCK(Block, onAbortSpeaking, setOnAbortSpeaking, abortSpeaking_)
#undef WT_MULTI_BLOCK

    // Outlets.
    const std::shared_ptr<platform::ui::View>& errorView() const { return errorView_; }
    const std::shared_ptr<platform::ui::ImageView>& errorImgView() const { return errorImgView_; }
    const BannerWords* bannerWords() const { return bannerWords_.get(); }
    const std::shared_ptr<platform::ui::View>& peersActivityView() const { return peersActivityView_; }
    const std::shared_ptr<platform::ui::ImageView>& peerMeView() const { return peerMeView_; }
    const std::shared_ptr<platform::ui::ImageView>& peerFriendView() const { return peerFriendView_; }
    const std::shared_ptr<platform::ui::ImageView>& peerGroupView() const { return peerGroupView_; }
    const std::shared_ptr<platform::ui::ImageView>& peerMeGlow() const { return peerMeGlow_; }
    const std::shared_ptr<platform::ui::ImageView>& peerFriendGlow() const { return peerFriendGlow_; }
    const std::shared_ptr<platform::ui::ImageView>& peerGroupGlow() const { return peerGroupGlow_; }
    const std::shared_ptr<platform::ui::ImageView>& waveImgVIew() const { return waveImgVIew_; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& searchActivityIndicator() const {
        return searchActivityIndicator_;
    }
    const std::shared_ptr<platform::ui::ImageView>& searchTextView() const { return searchTextView_; }
    const std::shared_ptr<platform::ui::View>& friendInvitingView() const { return friendInvitingView_; }
    const std::shared_ptr<platform::ui::View>& invitingShareView() const { return invitingShareView_; }
    const std::shared_ptr<platform::ui::View>& invitingWifiView() const { return invitingWifiView_; }
    std::shared_ptr<controls::LongTouchView> btSend() const { return btSend_.lock(); }
    const std::shared_ptr<platform::ui::ImageView>& holdSecondsTipView() const { return holdSecondsTipView_; }

    // The multi-player events: the session's, handed on by the root screen.
    void onMultiPlayerChannelSelected() override;
    void onNetworkReceivingWillStart() override;
    void onNetworkReceivingDidStart() override;
    void onNetworkReceivingDidFinish() override;
    void onNetworkSendingDidStart() override;
    void onNetworkSendingDidStartRemotePeerDidReceived() override;
    void onNetworkSendingDidFinish() override;
    void onNetworkSendingDidFinishRemotePeerDidFinished() override;
    void onPeerConnected() override;
    void onPeerDisconnected() override;
    void onAllPeersDisconnected() override;

    // LongTouchViewDelegate: the hold-to-invite button.
    void touchEndedWithDuration(double seconds) override;
    // Actions of the layout.
    void onShareAppInviting();
    void onBackFromInviteScreen();
    void onDismissInviteScreen();
    // Only the avatars' area takes touches (the invite screen's while it shows);
    // elsewhere they reach the walkie-talkie below.
    bool pointInside(platform::ui::Point point, const platform::ui::Event* event) const override;

    // Own operations.
    void reachabilityChanged(const platform::Notification& notification);
    void checkLocalWifiConnection();
    void updateErrorView();
    void checkVolumeStatus();
    void deviceVolumeChanged(const platform::Notification& notification);
    static platform::ui::ImagePtr peerAnimatedImageNamed(const std::string& name, double duration = 1.0);
    static void animateGlowing(platform::ui::View& view);
    void wtFriendShow();
    void updatePeersGlow();
    void wtFriendHide();
    void hideSearching();
    void displaySearching();
    void startDisplaySearchTimer();
    void showInviteScreen();
    void animateInviteScreenMessageScrolling();
    void invalidateSearchTimeoutTimer();
    void dismissInviteScreenWithCompletionCallback(Block completion);
    void resetPeersActivityAnimation();
    static void playPeerIdleAnimationOnView(platform::ui::ImageView& view, const std::string& animName,
                                            float duration);
    void toggleFriendGroupPeersOnFriendSelected(bool friendSelected);
    void resetTranslations();
    void resetPeerGlows();
    // Stops timers, observations and animations, hides the banner, the search
    // display and the invite screen; state 0.
    void reset() override;

private:
    std::shared_ptr<MultiPlayerView> self();
    // Runs `step` on the main thread after `seconds` if the view still lives
    // and (when `sameVisit`) the view has not been reset meanwhile.
    void later(double seconds, bool sameVisit, std::function<void(MultiPlayerView&)> step);
    int numberOfPeersConnected() const;
    bool isInviteScreenShown() const;
    bool isOwnTalkOn() const { return state_ >= kStateTalking && state_ <= kStateTalkEnded; }
    void resumeVolumeDetection();
    void stopGlow(platform::ui::View& glow);
    void stopAvatarAnimations();
    void showWave(bool turned);
    void clearWave();
    void showAvatarActivity(const char* me, const char* friendName, const char* group);
    // The state a finished talk passes on to: ready when a peer is connected, else searching.
    unsigned stateAfterTalk() const;
    void reportTalkDuration();
    void localizeTexts(platform::ui::View& view);

    unsigned state_ = kStateOff;
    bool wifiConnected_ = false;
    bool volumeTooLow_ = false;
    bool showAppStore_ = false;
    bool awake_ = false; // loaded from the layout, every outlet connected
    bool observing_ = false;
    bool pausedVolumeDetection_ = false;
    // Bumped by reset: delayed steps of an earlier visit to the mode do nothing.
    uint64_t visit_ = 0;
    std::optional<platform::Date> spearkStartTime_;
    std::shared_ptr<Reachability> wifiReachability_;
    std::shared_ptr<platform::Timer> searchTimeoutTimer_;

    CountBlock peersConnected_;
    Block abortAndBack_, openAppStore_, abortSpeaking_;
    EmailBlock sendEmail_;

    std::shared_ptr<platform::ui::View> errorView_;
    std::shared_ptr<platform::ui::ImageView> errorImgView_;
    std::unique_ptr<BannerWords> bannerWords_;
    std::shared_ptr<platform::ui::View> peersActivityView_;
    std::shared_ptr<platform::ui::ImageView> peerMeView_, peerFriendView_, peerGroupView_;
    std::shared_ptr<platform::ui::ImageView> peerMeGlow_, peerFriendGlow_, peerGroupGlow_;
    std::shared_ptr<platform::ui::ImageView> waveImgVIew_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> searchActivityIndicator_;
    std::shared_ptr<platform::ui::ImageView> searchTextView_;
    std::shared_ptr<platform::ui::View> friendInvitingView_, invitingShareView_, invitingWifiView_;
    std::weak_ptr<controls::LongTouchView> btSend_;
    std::shared_ptr<platform::ui::ImageView> holdSecondsTipView_;
};

} // namespace screens
