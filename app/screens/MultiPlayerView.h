#pragma once
// The screen of the multi-player walkie-talkie: the child ("me"), one friend
// or a group of friends as avatars, a sound wave and glows that tell who
// talks and who listens, a "searching" display while nobody is connected, an
// invite screen when nobody shows up within six seconds, and a banner when
// there is no Wi-Fi or the volume is too low. It only presents: the root
// screen hands the walkie-talkie's events here and the view forwards them and
// its touches to the mode's controller (session::FriendsModeController, which
// keeps the numbered state, the timers, the volume and the statistics), then
// draws what the controller tells it. Made from the layout "MultiPlayerView"
// (call registerLayoutClasses() first, or use loadFromNib()). Main thread only.
#include "app/controls/LongTouchView.h"
#include "app/screens/BannerWords.h"
#include "app/screens/WalkieTalkieBaseView.h"
#include "app/session/FriendsModeController.h"
#include "platform/ui/LayoutOwner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::ui {
class ActivityIndicatorView;
class ImageView;
} // namespace platform::ui

namespace screens {

class MultiPlayerView : public WalkieTalkieBaseView,
                        public platform::ui::LayoutOwner,
                        public controls::LongTouchViewDelegate,
                        public session::FriendsModePresenter {
public:
    using Controller = session::FriendsModeController;
    // The screen's states, the controller's.
    enum State : unsigned {
        kStateOff = Controller::kStateOff,
        kStateSearching = Controller::kStateSearching,
        kStateReady = Controller::kStateReady,
        kStateTalking = Controller::kStateTalking,
        kStateTalkingHeard = Controller::kStateTalkingHeard,
        kStateTalkEnded = Controller::kStateTalkEnded,
        kStateTalkFinishedAtPeers = Controller::kStateTalkFinishedAtPeers,
        kStateIncoming = Controller::kStateIncoming,
        kStateListening = Controller::kStateListening,
        kStateListeningEnded = Controller::kStateListeningEnded,
    };

    using CountBlock = std::function<int()>;
    using EmailCompletion = std::function<void(bool sent)>;
    using EmailBlock = std::function<void(const std::string& subject, const std::string& content, EmailCompletion)>;

    static constexpr const char* kNibName = "MultiPlayerView";
    static constexpr double kFadeSeconds = 0.3;
    static constexpr double kHoldSeconds = Controller::kHoldSeconds;
    static constexpr double kScrollPauseSeconds = 2.0;
    static constexpr double kScrollSlideSeconds = 0.5;
    static constexpr double kGlowPulseSeconds = 0.5;
    static constexpr double kWaveSeconds = 3.0;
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

    // After loading: makes the controller on the application's services (the
    // local Wi-Fi monitor among them), clears the wave, hides the tip, gives
    // the hold button its pictures with a 3-second threshold and this view as
    // its delegate, resets. Throws platform::ui::LayoutError when an outlet is
    // not connected.
    void awakeFromLayout() override;

    // The mode's workings (none before the layout woke the view).
    const std::shared_ptr<Controller>& controller() const { return controller_; }
    unsigned state() const { return controller_ ? controller_->state() : kStateOff; }
    bool wifiConnected() const { return controller_ && controller_->wifiConnected(); }
    bool volumeTooLow() const { return controller_ && controller_->volumeTooLow(); }

    // Blocks from the root screen, handed to the controller.
    void setOnGetNumberOfPeersConnected(CountBlock block);
    void setOnAbortAndBackToDefaultMode(Block block);
    void setOnOpenAppStoreAction(Block block);
    void setOnAbortSpeaking(Block block);
    void setOnSendEmailAction(EmailBlock block);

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

    // The multi-player events: the session's, handed on by the root screen to
    // the controller (a view the layout did not wake has none and ignores them).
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

    // FriendsModePresenter: the controller's changes, drawn.
    void showState(unsigned state, unsigned previous) override;
    void showBanner(Banner banner) override;
    void showPeerJoined(int peers) override;
    void showPeerLeft(int peers) override;
    void showAllPeersGone() override;
    void showSearching(bool shown) override;
    void showInviteScreen(bool shown) override;
    void showHoldTip(bool shown) override;

    // Drawing.
    static platform::ui::ImagePtr peerAnimatedImageNamed(const std::string& name, double duration = 1.0);
    static void animateGlowing(platform::ui::View& view);
    void updatePeersGlow();
    void animateInviteScreenMessageScrolling();
    void dismissInviteScreenWithCompletionCallback(Block completion);
    void resetPeersActivityAnimation();
    static void playPeerIdleAnimationOnView(platform::ui::ImageView& view, const std::string& animName,
                                            float duration);
    void toggleFriendGroupPeersOnFriendSelected(bool friendSelected);
    void resetTranslations();
    void resetPeerGlows();
    // Resets the controller (timers, watching: state 0) and stops the
    // animations, hides the banner, the search display and the invite screen.
    void reset() override;

private:
    std::shared_ptr<MultiPlayerView> self();
    // Runs `step` on the main thread after `seconds` if the view still lives
    // and has not been reset meanwhile.
    void later(double seconds, std::function<void(MultiPlayerView&)> step);
    int numberOfPeersConnected() const { return controller_ ? controller_->peersConnected() : 0; }
    bool isInviteScreenShown() const;
    void stopGlow(platform::ui::View& glow);
    void stopAvatarAnimations();
    void showWave(bool turned);
    void clearWave();
    void showAvatarActivity(const char* me, const char* friendName, const char* group);
    void hideSearching();
    void displaySearching();
    void localizeTexts(platform::ui::View& view);

    bool awake_ = false; // loaded from the layout, every outlet connected
    // Bumped by reset: delayed steps of an earlier visit to the mode do nothing.
    uint64_t visit_ = 0;
    std::shared_ptr<Controller> controller_;
    // The root screen's blocks: handed to the controller once it exists, and
    // the store's for the invite screen's own button.
    Controller::Hooks hooks_;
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
