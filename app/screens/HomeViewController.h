#pragma once
// The root screen: hosts the walkie-talkie and the three mode views in the
// play container, lays the intro screen over everything at first and observes
// the walkie-talkie: each event goes on to the three mode views, which show
// those of their own mode; a change of mode and the end of a recording it
// routes itself. It also owns the hint finger that points at the talk button,
// the fade between mode views, the mail composer and the store product page.
// Made by the storyboard ("Main_iPhone" / "Main_iPad") as the first screen.
// Main thread only; every block it gives away holds it weakly.

#include "app/screens/BannerWords.h"
#include "app/screens/BaseViewController.h"
#include "app/screens/WalkieTalkieObserverList.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/StoreProductViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {
class ImageView;
class View;
} // namespace platform::ui

namespace screens {

class IntroViewController;
class MultiPlayerView;
class SinglePlayerView;
class VoiceView;
class WalkieTalkieView;

class HomeViewController : public BaseViewController,
                           public WalkieTalkieObserverList,
                           public platform::ui::StoreProductViewControllerDelegate,
                           public platform::ui::MailComposeViewControllerDelegate {
public:
    using EmailCompletion = std::function<void(bool sent)>;

    static constexpr const char* kRecordingFileName = "recording.wav";
    static constexpr const char* kFingerImageName = "finger-press";
    static constexpr double kBackgroundCycleSeconds = 0.5;
    // The crackling background's frames ("<name>0".."<name>3", the second one
    // doubling as the still picture): the pad's sky has its sparks where its
    // wider screen leaves them in sight.
    static std::string backgroundFramesName();
    static std::string backgroundStillName() { return backgroundFramesName() + "1"; }
    // Every play view (the walkie-talkie, the mode views, the hint finger) is
    // laid out once, in the play area: the tall phone's screen below its
    // status bar. The play container shows that area scaled to fill the room
    // below the screen's safe area, centred, so each screen shows the same
    // picture at its own size.
    static constexpr platform::ui::Size kPlayAreaSize{320, 548};
    // The walkie-talkie's top in the play area: the mail form above its body
    // begins 10 points below the safe area (8 points on the smallest screen).
    static constexpr double kFaceTop = 26;
    // Where the talk-to-me character stands, leaning on the walkie-talkie.
    static constexpr platform::ui::Point kSinglePlayerOrigin{14, 16};
    // Where the hint finger's tip rests, from the talk button's corner (a
    // finger half its picture's size).
    static constexpr platform::ui::Point kFingerFromTalkButton{82, 68};
    static constexpr double kFadeSeconds = 0.2;
    // The voice message's banner: its height and its gap below the form.
    static constexpr double kVoiceBannerHeight = 44;
    static constexpr double kVoiceBannerGap = 2;
    // A recording whose sound lasts less than this is taken as silent.
    static constexpr double kShortestClipSeconds = 0.1;
    static constexpr const char* kParentsSegue = "GoRight";
    static constexpr const char* kIntroIdentifier = "IntroViewController";
    // Settings (AppConfiguration) naming the store pages, with their defaults.
    static constexpr const char* kInviteStoreURLKey = "InviteStoreURL";
    static constexpr const char* kInviteStoreAppIdKey = "InviteStoreAppId";
    static constexpr const char* kMakerStorePageURLKey = "MakerStorePageURL";
    static constexpr const char* kDefaultInviteStoreAppId = "900100300";
    static constexpr const char* kDefaultInviteStoreURL = "http://apps.store.example/app/id900100300";
    static constexpr const char* kDefaultMakerStorePageURL =
        "http://apps.store.example/developer/walkie-talkie-makers";

    // Registers this controller and every view class its screen loads.
    static void registerLayoutClasses();

    HomeViewController();
    ~HomeViewController() override;
    std::string className() const override { return "HomeViewController"; }
    std::optional<std::string> screenName() const override { return "Home"; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;

    // Wires the three mode views' base blocks and recording path.
    void sharedConfiguration();
    // Takes the intro screen away (nothing calls it: the intro removes itself).
    void onPlayPressed();
    // Takes the intro away and finishes it as its Play would, without the
    // doors: the talk-to-me view comes in and the hint finger may show.
    void skipIntro();
    // The last recording held no sound worth playing back.
    bool isAudioRecordingSilent() const;

    // The hint finger.
    void animateFingerAndWalkieTalkieSpeakPulsing();
    void hideFingerAnimated(bool animated, std::function<void()> completed);
    void handleFingerWhenQuickSwitchingModes();
    // Fades `view` in and the other two mode views out.
    void animateSwappingPlayViewIn(platform::ui::View& view);

    // The mail composer and the store page.
    void sendEmailWithSubject(const std::string& subject, const std::string& content,
                              EmailCompletion completion);
    void mailComposeControllerDidFinish(platform::ui::MailComposeViewController& controller,
                                        platform::ui::MailComposeResult result,
                                        const std::optional<std::string>& error) override;
    void openAppStoreLink(const std::string& url, const std::string& appId);
    void productViewControllerDidFinish(platform::ui::StoreProductViewController& controller) override;

    // The walkie-talkie's events it routes itself: a new mode swaps its view
    // in, and a finished recording that held no sound reaches the mode view
    // as a silent clip. Every other event goes to each mode view.
    void onCharacterChannelSelectedWithType(unsigned type) override;
    void onCharacterSpeakStopped(unsigned type) override;
    void onEmailChannelSelected() override;
    void onVoiceRecordingDidFinish() override;
    void onMultiPlayerChannelSelected() override;

    // State and parts.
    bool introDone() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return introDone_;
    }
    const std::shared_ptr<platform::ui::View>& playContainerView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return playContainerView_;
    }
    const std::shared_ptr<platform::ui::View>& errorView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return errorView_;
    }
    const std::shared_ptr<platform::ui::ImageView>& errorImgView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return errorImgView_;
    }
    const BannerWords* bannerWords() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return bannerWords_.get();
    }
    const std::shared_ptr<platform::ui::ImageView>& backgroundImgView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return backgroundImgView_;
    }
    const std::shared_ptr<platform::ui::ImageView>& bubblesImgView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return bubblesImgView_;
    }
    const std::shared_ptr<IntroViewController>& introVC() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return introVC_;
    }
    const std::shared_ptr<WalkieTalkieView>& walkietalkie() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return walkietalkie_;
    }
    const std::shared_ptr<SinglePlayerView>& singlePlayerView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return singlePlayerView_;
    }
    const std::shared_ptr<VoiceView>& voiceView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return voiceView_;
    }
    const std::shared_ptr<MultiPlayerView>& multiPlayerView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return multiPlayerView_;
    }
    const EmailCompletion& emailCompletionHanlder() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return emailCompletionHanlder_;
    }
    const std::string& audioRecordingPath() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return audioRecordingPath_;
    }
    const std::shared_ptr<platform::ui::ImageView>& fingerImgView() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return fingerImgView_;
    }
    double fingerTranslationY() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "HomeViewController");
        return fingerTranslationY_;
    }

private:
    std::weak_ptr<HomeViewController> weakSelf();
    std::weak_ptr<session::WalkieTalkieObserver> weakObserver();
    void fillScreen() WT_REQUIRES(sequence_);
    // Scales and centres the play container in the room below the safe area.
    void layOutPlayArea() WT_REQUIRES(sequence_);
    void loadWalkieTalkie() WT_REQUIRES(sequence_);
    void loadSinglePlayerView() WT_REQUIRES(sequence_);
    void loadVoiceView() WT_REQUIRES(sequence_);
    void loadMultiPlayerView() WT_REQUIRES(sequence_);
    // The error banner at that alpha; when it shows, in that place.
    void showErrorBanner(float alpha, const platform::ui::Rect& frame) WT_REQUIRES(sequence_);
    platform::ui::Rect voiceBannerFrame() const WT_REQUIRES(sequence_);
    void loadFinger() WT_REQUIRES(sequence_);
    void loadIntro() WT_REQUIRES(sequence_);
    void resetModeViews() WT_REQUIRES(sequence_);

    WT_SEQUENCE_AFFINITY(sequence_);
    bool introDone_ WT_GUARDED_BY(sequence_) = false;
    std::shared_ptr<platform::ui::View> playContainerView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::View> homeView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::View> errorView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> errorImgView_ WT_GUARDED_BY(sequence_);
    platform::ui::Rect bannerFrame_ WT_GUARDED_BY(sequence_); // the storyboard's place of the banner
    std::unique_ptr<BannerWords> bannerWords_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> backgroundImgView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> bubblesImgView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<IntroViewController> introVC_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<WalkieTalkieView> walkietalkie_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<SinglePlayerView> singlePlayerView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<MultiPlayerView> multiPlayerView_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<VoiceView> voiceView_ WT_GUARDED_BY(sequence_);
    EmailCompletion emailCompletionHanlder_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::MailComposeViewController> mailComposer_ WT_GUARDED_BY(sequence_);
    std::string audioRecordingPath_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::ui::ImageView> fingerImgView_ WT_GUARDED_BY(sequence_);
    double fingerTranslationY_ WT_GUARDED_BY(sequence_) = 0;
    platform::ui::ImagePtr backgroundAnimatedImgs_ WT_GUARDED_BY(sequence_);
};

} // namespace screens
