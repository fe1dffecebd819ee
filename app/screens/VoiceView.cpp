/*
 * Shows the form for mailing a recorded voice message and passes what happens on it to a
 * controller, which answers through the show... methods. awakeFromNib makes that controller over
 * the application's services and wires the fields and buttons, so until it has run the events
 * change only the view. A finished recording is handed to the controller and then previewed by a
 * simulated press of the play button; typing and holding the send button are reported in the same
 * way. The form, the sending animation and the sent picture take turns on the screen through
 * fades.
 */
#include "app/screens/VoiceView.h"

#include "app/audio/AudioPlayerUtil.h"
#include "app/screens/VoiceEffect.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/LocalizationManager.h"
#include "app/services/Reachability.h"
#include "app/services/VoiceMailManager.h"
#include "app/services/VolumeManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Storyboard.h"

#include <utility>

using platform::ui::AnimationOptions;
using platform::ui::ControlEvent;
using platform::ui::Image;
using platform::ui::ImageView;
using platform::ui::TextField;
using platform::ui::View;

namespace screens {

namespace {

// The processed recording keeps the voice as it was: no pitch change, no
// spectral resynthesis in the mix, only louder.
constexpr int kSemitones = 0;
constexpr int kWetness = 0;
constexpr int kGain = 15;
// Taken from the controller so that both sides use one value for the length of the fade.
constexpr double kFadeSeconds = session::VoiceMessageController::kSentFadeSeconds;
constexpr double kFormBackSeconds = 0.2;
// The fields' hints, as keys of the language folders.
constexpr const char* kNamePlaceholder = "Your name";
constexpr const char* kEmailPlaceholder = "Parent's e-mail";

std::string localized(const std::string& key) {
    return LocalizationManager::sharedInstance().localizedStringForKey(key, key);
}

// A send of the application's: one VoiceMailManager for one message.
class ManagerSend : public session::VoiceMailSend {
public:
    void send(const std::string& fromName, const std::string& toAddress, const std::string& file,
              std::function<void(bool)> done) override {
        // The manager that comes back with the result is dropped, because the caller's callback
        // knows only success or failure.
        manager_->sendMail(fromName, toAddress, file,
                           [done = std::move(done)](bool success, const std::shared_ptr<VoiceMailManager>&) {
                               done(success);
                           });
    }
    std::string messageIdentifier() const override { return manager_->lastMessageIdentifier(); }

private:
    // Made with the object and kept for its whole life, so messageIdentifier asks the same manager
    // that did the sending.
    std::shared_ptr<VoiceMailManager> manager_ = VoiceMailManager::create();
};

// The application's services behind the voice-message mode: the voice
// effect, the players, the mail service, the internet monitor `internet`,
// the shared volume service and the statistics.
session::VoiceMessageController::Services voiceMessageServices(std::shared_ptr<Reachability> internet) {
    session::VoiceMessageController::Services services;
    // The pitch, wetness and gain are fixed here; the caller passes only the path of the
    // recording.
    services.processRecording = [](const std::string& recording) {
        return processRecording(recording, kSemitones, kWetness, kGain);
    };
    services.openPlayer = [](const std::string& file) { return AudioPlayerUtil::audioPlayerAtURL(file); };
    services.newSend = [] { return std::make_shared<ManagerSend>(); };
    services.currentVolume = [] { return VolumeManager::shared().currentVolume(); };
    services.internetReachable = [internet] {
        // A missing monitor counts as no internet.
        return internet && internet->currentReachabilityStatus() != NotReachable;
    };
    // The observations' owner: their removal takes exactly these.
    auto observer = std::make_shared<int>(0);
    // The address of the shared int is the key for both registrations. Both this function and
    // stopWatching hold the int, so its address cannot be reused for another object while either
    // of them exists.
    services.startWatching = [internet, observer](std::function<void()> networkChanged,
                                                  std::function<void(float)> volumeChanged) {
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(observer.get(), kReachabilityChangedNotification, internet,
                           [internet, networkChanged](const platform::Notification& notification) {
                               // Only a change reported by this very monitor counts; one posted by
                               // another monitor is ignored.
                               if (internet &&
                                   notification.object == std::static_pointer_cast<platform::Object>(internet))
                                   networkChanged();
                           });
        // The volume travels as a single-precision number: compared as one.
        center.addObserver(observer.get(), VolumeManager::kVolumeDidChangeNotification, nullptr,
                           [volumeChanged](const platform::Notification& notification) {
                               // A float 0.2 widened to double is about 0.200000003; the cast
                               // brings back the float that was sent.
                               volumeChanged(static_cast<float>(
                                   notification.userInfo[VolumeManager::kVolumeKey].doubleValue()));
                           });
    };
    services.stopWatching = [observer] { platform::NotificationCenter::defaultCenter().removeObserver(observer.get()); };
    services.messageSent = [] { AnalyticsManager::shared().voiceEmailSent(); };
    return services;
}

} // namespace

// The nib's owner while it loads: the outlets land here and move to the view
// the nib made (its first view); the play button's action finds that view
// once it is known.
class VoiceView::NibOwner : public platform::ui::LayoutOwner {
public:
    // The outlets are bound to the owner's own struct because the view does not exist yet while
    // the nib is being read.
    NibOwner() {
        bindOutlet("mailContainer", outlets.mailContainer);
        bindOutlet("nameField", outlets.nameField);
        bindOutlet("emailField", outlets.emailField);
        bindOutlet("btPlay", outlets.btPlay);
        bindOutlet("btSend", outlets.btSend);
        bindOutlet("holdSecondsTipView", outlets.holdSecondsTipView);
        bindOutlet("emailBgView", outlets.emailBgView);
        bindOutlet("nameImgView", outlets.nameImgView);
        // The action keeps its own copy of the shared pointer instead of a pointer to the owner,
        // which is a local of loadFromNib and is gone when the button is pressed. Until
        // loadFromNib fills in the view, lock gives null and a press does nothing.
        bindAction("onPlayMSG:", [target = target](View*) {
            if (auto view = target->lock())
                view->onPlayMSG();
        });
    }
    Outlets outlets;
    // The inner pointer is weak, so the button's action does not keep alive the view that holds
    // the button.
    std::shared_ptr<std::weak_ptr<VoiceView>> target = std::make_shared<std::weak_ptr<VoiceView>>();
};

void VoiceView::registerLayoutClasses() {
    // The initializer of a function's static runs once, so later calls do not register the classes
    // again.
    static const bool registered = [] {
        platform::ui::ClassRegistry::registerView<VoiceView>("VoiceView");
        platform::ui::ClassRegistry::registerView<controls::LongTouchView>("LongTouchView");
        return true;
    }();
    (void)registered;
}

std::shared_ptr<VoiceView> VoiceView::loadFromNib() {
    registerLayoutClasses();
    NibOwner owner;
    const auto views = platform::ui::Nib::load("VoiceView", &owner);
    // An empty nib and a first view of another class both end as null here, and so in the same
    // exception.
    auto view = views.empty() ? nullptr : std::dynamic_pointer_cast<VoiceView>(views.front());
    if (!view)
        throw platform::ui::LayoutError("VoiceView.layout", "views[0]", "the first view must be a VoiceView");
    *owner.target = view;
    // The outlets have to be in place before awakeFromNib, which reaches the fields and buttons
    // through them and skips those that are null.
    view->outlets_ = owner.outlets;
    view->awakeFromNib();
    return view;
}

VoiceView::~VoiceView() {
    platform::Log::writeFormat("dealloc : %s", className().c_str());
    // Removes what is registered under this view, namely the keyboard observations. Those of the
    // network and the volume have a key of their own and are removed by the stopWatching service.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void VoiceView::awakeFromNib() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // Made here rather than at construction: reading a nib also makes
    // throwaway instances of its classes (to check the file), which should
    // not watch the network.
    if (!controller_) {
        // The monitor is running before the controller is made over it. Without a monitor the mode
        // still works, but the internet reads as unreachable.
        wifiReachability_ = Reachability::reachabilityForInternetConnection();
        if (wifiReachability_)
            wifiReachability_->startNotifier();
        controller_ = Controller::create(voiceMessageServices(wifiReachability_));
        controller_->setPresenter(std::static_pointer_cast<session::VoiceMessagePresenter>(self()));
    }
    // Weak because the view holds the fields: a strong pointer inside their actions would close a
    // cycle, and neither would be freed.
    std::weak_ptr<VoiceView> weak = self();
    const std::pair<std::shared_ptr<TextField>, const char*> fields[] = {{nameField(), kNamePlaceholder},
                                                                         {emailField(), kEmailPlaceholder}};
    for (const auto& [field, placeholder] : fields) {
        if (!field)
            continue;
        field->addAction(ControlEvent::EditingChanged, [weak](platform::ui::Control&) {
            if (auto view = weak.lock())
                view->textFieldDidChange();
        });
        field->setDelegate(std::weak_ptr<platform::ui::TextFieldDelegate>(self()));
        // Each field gets a bar of its own, since a view can sit in only one place at a time.
        field->setInputAccessoryView(createInputAccesoryView());
        field->setPlaceholder(localized(placeholder));
    }
    if (auto play = btPlay()) {
        // The titles written in the nib serve as the keys for translation. A state without a title
        // is left alone.
        for (unsigned state : {platform::ui::kStateNormal, platform::ui::kStateSelected})
            if (const std::string title = play->titleForState(state); !title.empty())
                play->setTitle(localized(title), state);
    }
    if (outlets_.holdSecondsTipView)
        outlets_.holdSecondsTipView->setHidden(true);
    if (auto send = btSend()) {
        send->updateImage(Image::named("mail_send"), Image::named("mail_send_down"),
                          Image::named("mail_send_disabled"), kHoldSeconds);
        send->setDelegate(std::weak_ptr<controls::LongTouchViewDelegate>(self()));
    }
    // Comes last because it works through the controller and the parts set up above.
    reset();
}

// Touches that no control of the form takes (on the view itself or on the
// form's blank parts) reach the walkie-talkie beneath it.
View* VoiceView::hitTest(platform::ui::Point point, const platform::ui::Event* event) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    View* hit = WalkieTalkieBaseView::hitTest(point, event);
    // Only these two views are turned into a miss. A hit on something deeper, such as a text
    // field, is returned as found.
    return hit == this || hit == outlets_.mailContainer.get() ? nullptr : hit;
}

// Events -------------------------------------------------------------------

void VoiceView::onEmailChannelSelected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // The reset has to come first: it sets the banner's alpha to 0, which would wipe out a banner
    // that modeChosen raises.
    reset();
    startIdleAnimation();
    if (controller_)
        controller_->modeChosen();
}

void VoiceView::onVoiceRecordingWillStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (controller_)
        controller_->recordingWillStart();
}

void VoiceView::onVoiceRecordingDidStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // An earlier send may have left the form transparent and its pictures on the screen, so they
    // are cleared before the new recording.
    resetMailComposeFormAndAnimationState();
    stopIdleAnimation();
    startBackgroundAnimation();
    if (controller_)
        controller_->recordingDidStart();
    if (onShowGradientBackground())
        onShowGradientBackground()();
}

// A silent clip is not passed to the controller and starts no preview; only the animations go back
// from recording to idle.
void VoiceView::onVoiceRecordingDidFinishAndClipWasSilent() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (onHideGradientBackground())
        onHideGradientBackground()();
    startIdleAnimation();
    stopBackgroundAnimation();
}

void VoiceView::onVoiceRecordingDidFinish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // The keyboard is watched from here on, until the form is reset.
    observeKeyboard();
    if (onHideGradientBackground())
        onHideGradientBackground()();
    stopBackgroundAnimation();
    if (controller_)
        controller_->recordingDidFinish(recordingPath());
    // The simulated press runs the actions bound to the button's touch-down, as a finger would. It
    // has to follow recordingDidFinish, which gives the controller the clip that the preview is to
    // play.
    if (auto play = btPlay())
        play->sendActionsForControlEvents(ControlEvent::TouchDown);
}

// Resets -------------------------------------------------------------------

void VoiceView::reset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    WalkieTalkieBaseView::reset();
    if (controller_)
        controller_->reset();
    stopObservingKeyboard();
    resetMailComposeFormAndAnimationState();
    // Called directly, not through animateErrorView, so the banner goes at once. The picture is
    // changed after that, when the swap can no longer be seen.
    if (onUpdateErrorView_)
        onUpdateErrorView_(0);
    setErrorImage("low-volume-error");
}

// Goes further than showFormCleared: the fields are also disabled and give up the focus, and the
// keyboard is no longer watched.
void VoiceView::showFormReset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    for (const auto& field : {nameField(), emailField()}) {
        if (!field)
            continue;
        field->setText("");
        field->setEnabled(false);
        field->resignFirstResponder();
    }
    // Follows the loop so that a hide notification sent while a field gives up the focus still
    // reaches onKeyboarWillHide and clears showingKeyboard_.
    stopObservingKeyboard();
}

// Puts the form back without a fade, whatever stage the last send had reached. After a successful
// one, for instance, the form is still at alpha 0 and the sent picture at 1. Fades still running
// hold pointers to the old pictures, so they cannot change those of a later send.
void VoiceView::resetMailComposeFormAndAnimationState() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    removeSendingAnimation();
    if (sentImage_)
        sentImage_->removeFromSuperview();
    sentImage_ = nullptr;
    if (outlets_.mailContainer)
        outlets_.mailContainer->setAlpha(1);
}

// Preview ------------------------------------------------------------------

void VoiceView::onPlayMSG() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (controller_)
        controller_->playPreview();
}

// While the clip plays, the button looks selected and ignores touches, so a second tap cannot
// start the preview again. Its enabled state is a separate matter, set by updateEnabled.
void VoiceView::showPreviewPlaying(bool playing) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (auto play = btPlay()) {
        play->setSelected(playing);
        play->setUserInteractionEnabled(!playing);
    }
}

// The form -----------------------------------------------------------------

void VoiceView::textFieldDidChange() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    auto name = nameField();
    auto email = emailField();
    // Both texts are sent whichever field changed, and a missing field counts as empty, so the
    // controller can judge the form as a whole.
    if (controller_)
        controller_->formChanged(name ? name->text() : std::string(), email ? email->text() : std::string());
}

// Return in the name field moves the focus to the e-mail field; there it gives up the focus, which
// closes the keyboard. The answer is false in either case, as the key has been dealt with here.
bool VoiceView::shouldReturn(TextField& field) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    auto name = nameField();
    auto email = emailField();
    if (name && &field == name.get()) {
        if (email)
            email->becomeFirstResponder();
    } else if (email && &field == email.get()) {
        email->resignFirstResponder();
    }
    return false;
}

void VoiceView::dismissKeyboard() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // The view does not note which field has the focus, so both are told to give it up.
    for (const auto& field : {nameField(), emailField()})
        if (field)
            field->resignFirstResponder();
}

void VoiceView::onKeyboardWillShow() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    showingKeyboard_ = true;
}

void VoiceView::onKeyboarWillHide() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    showingKeyboard_ = false;
}

std::shared_ptr<View> VoiceView::createInputAccesoryView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // The width is read once, when the bar is made. The button is set against the right edge: in a
    // view 320 wide it starts at 320 minus its own width.
    const double width = bounds().size.width;
    auto bar = std::make_shared<View>(platform::ui::Rect{0, 0, width, kAccessoryHeight});
    bar->setBackgroundColor(platform::ui::Color::clear());
    auto dismiss = std::make_shared<platform::ui::Button>(
        platform::ui::Rect{width - kDismissButtonWidth, 0, kDismissButtonWidth, kAccessoryHeight});
    dismiss->setBackgroundImage(Image::named("keyboard-dismiss"));
    dismiss->setAccessibilityIdentifier("keyboardDismiss");
    // Weak for the same reason as in awakeFromNib: the view holds the fields, and through them
    // this bar and its button.
    std::weak_ptr<VoiceView> weak = self();
    dismiss->addAction(ControlEvent::TouchUpInside, [weak](platform::ui::Control&) {
        if (auto view = weak.lock())
            view->dismissKeyboard();
    });
    bar->addSubview(dismiss);
    return bar;
}

void VoiceView::observeKeyboard() {
    // Clears earlier registrations first, so two recordings in a row do not leave each
    // notification handled twice.
    stopObservingKeyboard();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<VoiceView> weak = self();
    keyboardObservations_.push_back(
        center.addObserver(this, platform::ui::Application::kKeyboardWillShowNotification, nullptr,
                           [weak](const platform::Notification&) {
                               if (auto view = weak.lock())
                                   view->onKeyboardWillShow();
                           }));
    keyboardObservations_.push_back(
        center.addObserver(this, platform::ui::Application::kKeyboardWillHideNotification, nullptr,
                           [weak](const platform::Notification&) {
                               if (auto view = weak.lock())
                                   view->onKeyboarWillHide();
                           }));
}

// Removes exactly the observations whose tokens were kept. With an empty list it does nothing, so
// it may be called at any time and repeatedly.
void VoiceView::stopObservingKeyboard() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto token : keyboardObservations_)
        center.removeObserver(token);
    keyboardObservations_.clear();
}

void VoiceView::showFormEnabled(bool enabled) {
    updateEnabled(enabled);
}

// One switch for the play button, both fields and the pictures behind them. The send button is
// left out because showSendEnabled sets it separately.
void VoiceView::updateEnabled(bool enabled) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (auto play = btPlay())
        play->setEnabled(enabled);
    for (const auto& field : {nameField(), emailField()})
        if (field)
            field->setEnabled(enabled);
    const auto background = Image::named(enabled ? "mail_text-field" : "mail_text-field_disabled");
    for (const auto& view : {emailBgView(), nameImgView()})
        if (view)
            view->setImage(background);
}

void VoiceView::showSendEnabled(bool enabled) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (auto send = btSend())
        send->setEnabled(enabled);
}

// Sending ------------------------------------------------------------------

void VoiceView::touchEndedWithDuration(double seconds) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // The length of the hold is passed on as measured; the view does not judge whether it was long
    // enough.
    if (controller_)
        controller_->holdEnded(seconds);
}

void VoiceView::showHoldTip(bool shown) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (outlets_.holdSecondsTipView)
        outlets_.holdSecondsTipView->setHidden(!shown);
}

void VoiceView::showSending() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    endEditing(true);
    // Must run before the members are assigned below: the pictures of the previous send would
    // otherwise stay in the view with no pointer left to remove them. It also makes the form
    // opaque, which is where the fade starts.
    resetMailComposeFormAndAnimationState();
    sendingEmailAnim_ =
        std::make_shared<ImageView>(Image::animatedNamed("mail-sending", kSendingCycleSeconds));
    sendingEmailAnim_->setAccessibilityIdentifier("sendingEmailAnim");
    // The size is settled before the centre is set, because a later change of size could move the
    // picture off the middle of the form.
    sendingEmailAnim_->sizeToFit();
    if (outlets_.mailContainer)
        sendingEmailAnim_->setCenter(outlets_.mailContainer->center());
    // Transparent before it is added, so it does not flash up ahead of the fade.
    sendingEmailAnim_->setAlpha(0);
    addSubview(sendingEmailAnim_);

    // The sent picture is put in place now, still invisible, so that fadeOutSending has only to
    // raise its alpha.
    sentImage_ = std::make_shared<ImageView>(Image::named("email-sent"));
    sentImage_->setAccessibilityIdentifier("sentImage");
    // If the picture cannot be found the size is zero and the view stays empty, instead of a null
    // image being read.
    const auto size = sentImage_->image() ? sentImage_->image()->size() : platform::ui::Size{};
    sentImage_->setFrame({kSentOrigin.x, kSentOrigin.y, size.width, size.height});
    sentImage_->setAlpha(0);
    addSubview(sentImage_);

    // The block holds the views themselves and not this object, so it stays valid if the members
    // are replaced or the screen goes away.
    auto form = outlets_.mailContainer;
    auto sending = sendingEmailAnim_;
    View::animate(kFadeSeconds, 0, AnimationOptions::CurveEaseOut, [form, sending] {
        if (form)
            form->setAlpha(0);
        sending->setAlpha(1);
    });
}

// Only the animation of the send that ended is removed when its fade ends.
void VoiceView::fadeOutSending(bool showSent) {
    // The animation fades out in both cases. With showSent true the sent picture appears and the
    // form stays at alpha 0 until showFormBack; with false the form itself returns. The three
    // pointers are copied so that a send begun meanwhile is not touched.
    auto form = outlets_.mailContainer;
    auto sending = sendingEmailAnim_;
    auto sent = sentImage_;
    std::weak_ptr<VoiceView> weak = self();
    View::animate(
        kFadeSeconds, 0, AnimationOptions::CurveEaseIn,
        [sending, sent, form, showSent] {
            if (sending)
                sending->setAlpha(0);
            if (showSent && sent)
                sent->setAlpha(1);
            if (!showSent && form)
                form->setAlpha(1);
        },
        [weak, sending](bool) {
            auto view = weak.lock();
            if (!view || !sending)
                return;
            sending->removeFromSuperview();
            // If a second send began during the fade, the member already points to the second
            // animation and is kept; only the first one leaves the screen.
            if (view->sendingEmailAnim_ == sending)
                view->sendingEmailAnim_ = nullptr;
        });
}

void VoiceView::showSent() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    fadeOutSending(true);
}

void VoiceView::showSendFailed() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // The form comes back with its text untouched, so the message can be sent again without
    // retyping.
    fadeOutSending(false);
}

// Empties the fields only; whether they are enabled, the focus and the watch on the keyboard stay
// as they are.
void VoiceView::showFormCleared() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    for (const auto& field : {nameField(), emailField()})
        if (field)
            field->setText("");
}

void VoiceView::showFormBack() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    auto form = outlets_.mailContainer;
    auto sent = sentImage_;
    // The sent picture only becomes transparent here. It stays a subview until
    // resetMailComposeFormAndAnimationState removes it.
    View::animate(kFormBackSeconds, [form, sent] {
        if (form)
            form->setAlpha(1);
        if (sent)
            sent->setAlpha(0);
    });
}

void VoiceView::removeSendingAnimation() {
    if (sendingEmailAnim_)
        sendingEmailAnim_->removeFromSuperview();
    // With the member cleared, the end of a fade still under way finds that it no longer points to
    // its own picture and leaves it alone.
    sendingEmailAnim_ = nullptr;
}

// Banner -------------------------------------------------------------------

void VoiceView::showBanner(Banner banner) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // The picture is not changed on the way out, so the banner fades with the message it was
    // showing.
    if (banner == Banner::kNone) {
        animateErrorView(0);
        return;
    }
    // The picture is set before the fade-in begins, so the previous message does not show through.
    // Whatever is not kNoInternet gets the low-volume picture.
    setErrorImage(banner == Banner::kNoInternet ? "no-wifi-error" : "low-volume-error");
    animateErrorView(1);
}

void VoiceView::setErrorImage(const char* name) {
    // Without a callback the change of picture is dropped; it is not kept for one that is set
    // later.
    if (onUpdateErrorImage_)
        onUpdateErrorImage_(Image::named(name));
}

void VoiceView::animateErrorView(float alpha) {
    if (!onUpdateErrorView_)
        return;
    // The animation gets a copy of the callback, so replacing it or destroying the view does not
    // affect a fade already handed over. Alpha is 1 to show the banner and 0 to hide it.
    auto block = onUpdateErrorView_;
    View::animate(kFadeSeconds, [block, alpha] { block(alpha); });
}

} // namespace screens
