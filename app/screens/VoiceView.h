#pragma once
// The voice-message mode. The child records with the walkie-talkie's talk
// button; the recording is run through the voice effect (no pitch change, no
// wet signal, 15 dB of gain) and previewed at once, and a small form takes the
// sender's name and the recipient's e-mail address. A grown-up sends by
// holding the send button for three seconds: a new VoiceMailManager uploads
// the processed file and asks the web service to e-mail it, while the form
// gives way to a sending animation and then a "sent" picture (or comes back
// on failure). The view warns, through the root screen's banner, when the
// output volume is below 0.2 and, after a send attempt, when there is no
// internet connection.
//
// Made from the nib "VoiceView" by loadFromNib(); the root screen sets the
// base view's blocks and onUpdateErrorView / onUpdateErrorImage, and hands
// the walkie-talkie's events to it. Main thread only.

#include "app/controls/LongTouchView.h"
#include "app/screens/WalkieTalkieBaseView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/TextField.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Reachability;
class VoiceMailManager;
namespace platform {
class AudioPlayer;
}
namespace platform::ui {
class Button;
class ImageView;
} // namespace platform::ui

namespace screens {

class VoiceView : public WalkieTalkieBaseView,
                  public controls::LongTouchViewDelegate,
                  public platform::ui::TextFieldDelegate {
public:
    using ErrorViewBlock = std::function<void(float alpha)>;
    using ErrorImageBlock = std::function<void(platform::ui::ImagePtr image)>;

    static constexpr double kHoldSeconds = 3.0;         // a confirmed send
    static constexpr double kTipSeconds = 1.5;          // the "hold longer" tip
    static constexpr double kSendingCycleSeconds = 2.0; // one cycle of "mail-sending"
    static constexpr double kSentSeconds = 2.0;         // the "sent" picture, before the empty form
    static constexpr double kReachabilityDelay = 1.0;   // settling time after a network change
    static constexpr float kLowVolume = 0.2f;           // below this the banner warns
    // An address longer than this cannot be delivered (the mail transport's path limit).
    static constexpr size_t kMaximumAddressLength = 254;
    // The sent picture's origin, over the form it replaces (the root screen
    // scales the whole play area for each screen, so one place serves all).
    static constexpr platform::ui::Point kSentOrigin{100, 45};
    // The keyboard bar and its dismiss button.
    static constexpr double kAccessoryHeight = 59.5;
    static constexpr double kDismissButtonWidth = 69.5;

    // Registers the classes the nib names.
    static void registerLayoutClasses();
    // The view of the nib "VoiceView" (its first view, of this class), its
    // outlets and actions wired to itself, set up as after awakeFromNib.
    // Throws platform::ui::LayoutError when the nib is broken.
    static std::shared_ptr<VoiceView> loadFromNib();

    // A view made by the class registry alone has no outlets yet: the root
    // screen makes its view with loadFromNib().
    VoiceView() = default;
    ~VoiceView() override;
    std::string className() const override { return "VoiceView"; }
    platform::ui::View* hitTest(platform::ui::Point point, const platform::ui::Event* event) override;
    // After the nib's outlets are set: starts watching the internet
    // connection (one monitor for the view's life), sets up the fields and
    // buttons, then reset().
    void awakeFromNib();

    // The voice-message events.
    void onEmailChannelSelected() override;
    void onVoiceRecordingWillStart() override;
    void onVoiceRecordingDidStart() override;
    void onVoiceRecordingDidFinish() override;
    void onVoiceRecordingDidFinishAndClipWasSilent() override;
    // Stops the preview, empties and disables the form, drops what is shown of
    // a send, stops observing and clears the banner.
    void reset() override;
    void resetFormsAndPlayers();
    void resetMailComposeFormAndAnimationState();

    // Controls.
    void onPlayMSG();
    void audioPlayerDidFinishPlaying(platform::AudioPlayer& player, bool successfully);
    void textFieldDidChange();
    // The address check: the whole text is one address of the accepted form.
    static bool validEmail(const std::string& address);
    bool shouldReturn(platform::ui::TextField& field) override; // textFieldShouldReturn:
    void touchEndedWithDuration(double seconds) override;
    void dismissKeyboard();
    void onKeyboardWillShow();
    void onKeyboarWillHide();
    std::shared_ptr<platform::ui::View> createInputAccesoryView();
    void onSendMsg();

    // Form and banner.
    void voiceFormEnabled(bool enabled);
    void updateEnabled(bool enabled);
    void updateSendEnabled(bool enabled);
    void checkInternetConnection();
    void checkVolumeStatus();
    void deviceVolumeChanged(const platform::Notification& notification);
    void updateVolumeAlert();
    void updateErrorView();
    void reachabilityChanged(const platform::Notification& notification);

    // State.
    bool voiceRecorded() const { return voiceRecorded_; }
    const std::vector<std::shared_ptr<VoiceMailManager>>& voiceMailManagers() const {
        return voiceMailManagers_;
    }
    const std::shared_ptr<VoiceMailManager>& currentVoiceMailManager() const {
        return currentVoiceMailManager_;
    }
    bool isShowingKeyboard() const { return showingKeyboard_; }
    const std::shared_ptr<platform::AudioPlayer>& voiceRecordedPlayer() const { return voiceRecordedPlayer_; }
    // The processed recording's path; none until one exists.
    const std::optional<std::string>& distortedAudioURL() const { return distortedAudioURL_; }
    bool volumeTooLow() const { return volumeTooLow_; }
    const std::shared_ptr<Reachability>& wifiReachability() const { return wifiReachability_; }
    bool wifiConnected() const { return wifiConnected_; }
    bool isSendingEmail() const { return isSendingEmail_; }

    // Outlets (null before the nib is loaded) and the views of a send.
    const std::shared_ptr<platform::ui::View>& mailContainer() const { return outlets_.mailContainer; }
    std::shared_ptr<platform::ui::TextField> nameField() const { return outlets_.nameField.lock(); }
    std::shared_ptr<platform::ui::TextField> emailField() const { return outlets_.emailField.lock(); }
    std::shared_ptr<platform::ui::Button> btPlay() const { return outlets_.btPlay.lock(); }
    std::shared_ptr<controls::LongTouchView> btSend() const { return outlets_.btSend.lock(); }
    const std::shared_ptr<platform::ui::ImageView>& holdSecondsTipView() const {
        return outlets_.holdSecondsTipView;
    }
    std::shared_ptr<platform::ui::ImageView> emailBgView() const { return outlets_.emailBgView.lock(); }
    std::shared_ptr<platform::ui::ImageView> nameImgView() const { return outlets_.nameImgView.lock(); }
    const std::shared_ptr<platform::ui::ImageView>& sendingEmailAnim() const { return sendingEmailAnim_; }
    const std::shared_ptr<platform::ui::ImageView>& sentImage() const { return sentImage_; }

    // The root screen's banner.
    const ErrorViewBlock& onUpdateErrorView() const { return onUpdateErrorView_; }
    void setOnUpdateErrorView(ErrorViewBlock block) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
        onUpdateErrorView_ = std::move(block);
    }
    const ErrorImageBlock& onUpdateErrorImage() const { return onUpdateErrorImage_; }
    void setOnUpdateErrorImage(ErrorImageBlock block) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
        onUpdateErrorImage_ = std::move(block);
    }

private:
    // What the nib connects: the form, its fields and buttons, the tip and
    // the fields' backgrounds (the controls inside the form are held by it).
    struct Outlets {
        std::shared_ptr<platform::ui::View> mailContainer;
        std::weak_ptr<platform::ui::TextField> nameField, emailField;
        std::weak_ptr<platform::ui::Button> btPlay;
        std::weak_ptr<controls::LongTouchView> btSend;
        std::shared_ptr<platform::ui::ImageView> holdSecondsTipView;
        std::weak_ptr<platform::ui::ImageView> emailBgView, nameImgView;
    };
    class NibOwner;

    std::shared_ptr<VoiceView> self() { return std::static_pointer_cast<VoiceView>(shared_from_this()); }
    // Both fields trimmed of spaces and tabs.
    std::string trimmedName() const;
    std::string trimmedEmail() const;
    bool formIsComplete() const;
    void showTip();
    void sendCompleted(bool success, const std::shared_ptr<VoiceMailManager>& manager);
    void removeSendingAnimation();
    void setErrorImage(const char* name);
    void animateErrorView(float alpha);
    void observeKeyboard();
    void stopObservingKeyboard();
    void stopPreview();

    bool voiceRecorded_ = false;
    std::vector<std::shared_ptr<VoiceMailManager>> voiceMailManagers_;
    std::shared_ptr<VoiceMailManager> currentVoiceMailManager_;
    Outlets outlets_;
    std::shared_ptr<platform::ui::ImageView> sendingEmailAnim_, sentImage_;
    bool showingKeyboard_ = false;
    std::shared_ptr<platform::AudioPlayer> voiceRecordedPlayer_;
    std::optional<std::string> distortedAudioURL_;
    bool volumeTooLow_ = false;
    std::shared_ptr<Reachability> wifiReachability_;
    bool wifiConnected_ = false;
    bool isSendingEmail_ = false;
    ErrorViewBlock onUpdateErrorView_;
    ErrorImageBlock onUpdateErrorImage_;

    // A hold that reached the limit is followed by the release's call with 0,
    // which belongs to the same hold.
    bool holdAwaitingRelease_ = false;
    // Counts the times the form was emptied: the delayed return of the form
    // after a sent message does nothing once the form has been taken over.
    uint64_t formGeneration_ = 0;
    std::vector<platform::NotificationCenter::Token> modeObservations_;
    std::vector<platform::NotificationCenter::Token> keyboardObservations_;
};

} // namespace screens
