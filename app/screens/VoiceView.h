#pragma once
// The voice-message mode's screen. The child records with the walkie-talkie's
// talk button; the recording is run through the voice effect (no pitch
// change, no wet signal, 15 dB of gain) and previewed at once, and a small
// form takes the sender's name and the recipient's e-mail address. A grown-up
// sends by holding the send button for three seconds: a new VoiceMailManager
// uploads the processed file and asks the web service to e-mail it, while the
// form gives way to a sending animation and then a "sent" picture (or comes
// back on failure). The root screen's banner warns when the output volume is
// below 0.2 and, after a send attempt, when there is no internet connection.
//
// The view only presents: the mode's events, the form's texts and the
// buttons' touches go to its controller (session::VoiceMessageController,
// which keeps the form's check, the preview, the sends and the banner's
// reasons), and the view draws what the controller tells it.
//
// Made from the nib "VoiceView" by loadFromNib(); the root screen sets the
// base view's blocks and onUpdateErrorView / onUpdateErrorImage, and hands
// the walkie-talkie's events to it. Main thread only.

#include "app/controls/LongTouchView.h"
#include "app/screens/WalkieTalkieBaseView.h"
#include "app/session/VoiceMessageController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/TextField.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Reachability;
namespace platform::ui {
class Button;
class ImageView;
} // namespace platform::ui

namespace screens {

class VoiceView : public WalkieTalkieBaseView,
                  public controls::LongTouchViewDelegate,
                  public platform::ui::TextFieldDelegate,
                  public session::VoiceMessagePresenter {
public:
    using Controller = session::VoiceMessageController;
    using ErrorViewBlock = std::function<void(float alpha)>;
    using ErrorImageBlock = std::function<void(platform::ui::ImagePtr image)>;

    static constexpr double kHoldSeconds = Controller::kHoldSeconds; // a confirmed send
    static constexpr double kSendingCycleSeconds = 2.0;              // one cycle of "mail-sending"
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
    // After the nib's outlets are set: makes the controller on the
    // application's services (one internet monitor for the view's life), sets
    // up the fields and buttons, then reset().
    void awakeFromNib();

    // The voice-message events.
    void onEmailChannelSelected() override;
    void onVoiceRecordingWillStart() override;
    void onVoiceRecordingDidStart() override;
    void onVoiceRecordingDidFinish() override;
    void onVoiceRecordingDidFinishAndClipWasSilent() override;
    // Resets the controller (the preview, the form, the watching), drops what
    // is shown of a send and clears the banner.
    void reset() override;
    void resetMailComposeFormAndAnimationState();

    // Controls, handed to the controller.
    void onPlayMSG();
    void textFieldDidChange();
    bool shouldReturn(platform::ui::TextField& field) override; // textFieldShouldReturn:
    void touchEndedWithDuration(double seconds) override;
    void dismissKeyboard();
    void onKeyboardWillShow();
    void onKeyboarWillHide();
    std::shared_ptr<platform::ui::View> createInputAccesoryView();
    void updateEnabled(bool enabled);

    // VoiceMessagePresenter: the controller's changes, drawn.
    void showFormEnabled(bool enabled) override;
    void showSendEnabled(bool enabled) override;
    void showFormReset() override;
    void showFormCleared() override;
    void showPreviewPlaying(bool playing) override;
    void showHoldTip(bool shown) override;
    void showSending() override;
    void showSent() override;
    void showSendFailed() override;
    void showFormBack() override;
    void showBanner(Banner banner) override;

    // The mode's workings (none before the nib woke the view).
    const std::shared_ptr<Controller>& controller() const { return controller_; }
    bool voiceRecorded() const { return controller_ && controller_->voiceRecorded(); }
    const std::shared_ptr<Reachability>& wifiReachability() const { return wifiReachability_; }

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
    // The sending animation fades; "sent" shows, or the form comes back.
    void fadeOutSending(bool showSent);
    void removeSendingAnimation();
    void setErrorImage(const char* name);
    void animateErrorView(float alpha);
    void observeKeyboard();
    void stopObservingKeyboard();

    std::shared_ptr<Controller> controller_;
    Outlets outlets_;
    std::shared_ptr<platform::ui::ImageView> sendingEmailAnim_, sentImage_;
    bool showingKeyboard_ = false;
    std::shared_ptr<Reachability> wifiReachability_;
    ErrorViewBlock onUpdateErrorView_;
    ErrorImageBlock onUpdateErrorImage_;
    std::vector<platform::NotificationCenter::Token> keyboardObservations_;
};

} // namespace screens
