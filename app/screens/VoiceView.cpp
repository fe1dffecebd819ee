#include "app/screens/VoiceView.h"

#include "app/audio/AudioPlayerUtil.h"
#include "app/session/MainThreadDelay.h"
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

#include <algorithm>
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
constexpr double kFadeSeconds = 0.3;
constexpr double kFormBackSeconds = 0.2;
// The fields' hints, as keys of the language folders.
constexpr const char* kNamePlaceholder = "Your name";
constexpr const char* kEmailPlaceholder = "Parent's e-mail";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLocalCharacter(char c) {
    return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool isLabelCharacter(char c) {
    return isLetter(c) || isDigit(c) || c == '-';
}

std::string localized(const std::string& key) {
    return LocalizationManager::sharedInstance().localizedStringForKey(key, key);
}

} // namespace

// The nib's owner while it loads: the outlets land here and move to the view
// the nib made (its first view); the play button's action finds that view
// once it is known.
class VoiceView::NibOwner : public platform::ui::LayoutOwner {
public:
    NibOwner() {
        bindOutlet("mailContainer", outlets.mailContainer);
        bindOutlet("nameField", outlets.nameField);
        bindOutlet("emailField", outlets.emailField);
        bindOutlet("btPlay", outlets.btPlay);
        bindOutlet("btSend", outlets.btSend);
        bindOutlet("holdSecondsTipView", outlets.holdSecondsTipView);
        bindOutlet("emailBgView", outlets.emailBgView);
        bindOutlet("nameImgView", outlets.nameImgView);
        bindAction("onPlayMSG:", [target = target](View*) {
            if (auto view = target->lock())
                view->onPlayMSG();
        });
    }
    Outlets outlets;
    std::shared_ptr<std::weak_ptr<VoiceView>> target = std::make_shared<std::weak_ptr<VoiceView>>();
};

void VoiceView::registerLayoutClasses() {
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
    auto view = views.empty() ? nullptr : std::dynamic_pointer_cast<VoiceView>(views.front());
    if (!view)
        throw platform::ui::LayoutError("VoiceView.layout", "views[0]", "the first view must be a VoiceView");
    *owner.target = view;
    view->outlets_ = owner.outlets;
    view->awakeFromNib();
    return view;
}

VoiceView::~VoiceView() {
    platform::Log::writeFormat("dealloc : %s", className().c_str());
    voiceMailManagers_.clear();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (voiceRecordedPlayer_) {
        voiceRecordedPlayer_->setFinished(nullptr);
        voiceRecordedPlayer_->stop();
    }
}

void VoiceView::awakeFromNib() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // Made here rather than at construction: reading a nib also makes
    // throwaway instances of its classes (to check the file), which should
    // not watch the network.
    if (!wifiReachability_) {
        wifiReachability_ = Reachability::reachabilityForInternetConnection();
        if (wifiReachability_)
            wifiReachability_->startNotifier();
    }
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
        field->setInputAccessoryView(createInputAccesoryView());
        field->setPlaceholder(localized(placeholder));
    }
    if (auto play = btPlay()) {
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
    reset();
}

// Touches that no control of the form takes (on the view itself or on the
// form's blank parts) reach the walkie-talkie beneath it.
View* VoiceView::hitTest(platform::ui::Point point, const platform::ui::Event* event) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    View* hit = WalkieTalkieBaseView::hitTest(point, event);
    return hit == this || hit == outlets_.mailContainer.get() ? nullptr : hit;
}

// Events -------------------------------------------------------------------

void VoiceView::onEmailChannelSelected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    reset();
    startIdleAnimation();
    voiceFormEnabled(false);
    updateVolumeAlert();
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<VoiceView> weak = self();
    modeObservations_.push_back(center.addObserver(this, kReachabilityChangedNotification, wifiReachability_,
                                                   [weak](const platform::Notification& notification) {
                                                       if (auto view = weak.lock())
                                                           view->reachabilityChanged(notification);
                                                   }));
    modeObservations_.push_back(center.addObserver(this, VolumeManager::kVolumeDidChangeNotification, nullptr,
                                                   [weak](const platform::Notification& notification) {
                                                       if (auto view = weak.lock())
                                                           view->deviceVolumeChanged(notification);
                                                   }));
}

void VoiceView::onVoiceRecordingWillStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    resetFormsAndPlayers();
}

void VoiceView::onVoiceRecordingDidStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    resetMailComposeFormAndAnimationState();
    stopIdleAnimation();
    startBackgroundAnimation();
    voiceFormEnabled(false);
    if (onShowGradientBackground())
        onShowGradientBackground()();
}

void VoiceView::onVoiceRecordingDidFinishAndClipWasSilent() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (onHideGradientBackground())
        onHideGradientBackground()();
    startIdleAnimation();
    stopBackgroundAnimation();
}

void VoiceView::onVoiceRecordingDidFinish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    observeKeyboard();
    if (onHideGradientBackground())
        onHideGradientBackground()();
    stopBackgroundAnimation();
    voiceFormEnabled(true);
    // Without a processed file there is nothing to preview; a send then takes
    // the recording as it is.
    distortedAudioURL_ = processRecording(recordingPath(), kSemitones, kWetness, kGain);
    if (auto play = btPlay())
        play->sendActionsForControlEvents(ControlEvent::TouchDown);
}

// Resets -------------------------------------------------------------------

void VoiceView::reset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    WalkieTalkieBaseView::reset();
    resetFormsAndPlayers();
    resetMailComposeFormAndAnimationState();
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto token : modeObservations_)
        center.removeObserver(token);
    modeObservations_.clear();
    if (onUpdateErrorView_)
        onUpdateErrorView_(0);
    setErrorImage("low-volume-error");
}

void VoiceView::resetFormsAndPlayers() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    isSendingEmail_ = false;
    // A send under way goes on; its result now counts as an older send's.
    currentVoiceMailManager_ = nullptr;
    stopPreview();
    if (auto play = btPlay()) {
        play->setSelected(false);
        play->setUserInteractionEnabled(true);
    }
    for (const auto& field : {nameField(), emailField()}) {
        if (!field)
            continue;
        field->setText("");
        field->setEnabled(false);
        field->resignFirstResponder();
    }
    updateSendEnabled(false);
    stopObservingKeyboard();
    holdAwaitingRelease_ = false;
    ++formGeneration_;
}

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
    stopPreview();
    auto player = distortedAudioURL_ ? AudioPlayerUtil::audioPlayerAtURL(*distortedAudioURL_) : nullptr;
    // Nothing to play: the button stays as it is, since no end of playback
    // would ever give it back.
    if (!player)
        return;
    voiceRecordedPlayer_ = player;
    if (auto play = btPlay()) {
        play->setSelected(true);
        play->setUserInteractionEnabled(false);
    }
    std::weak_ptr<VoiceView> weak = self();
    player->setFinished([weak](platform::AudioPlayer& finished, bool successfully) {
        if (auto view = weak.lock())
            view->audioPlayerDidFinishPlaying(finished, successfully);
    });
    player->play();
}

void VoiceView::audioPlayerDidFinishPlaying(platform::AudioPlayer&, bool) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (auto play = btPlay()) {
        play->setSelected(false);
        play->setUserInteractionEnabled(true);
    }
}

void VoiceView::stopPreview() {
    if (!voiceRecordedPlayer_)
        return;
    voiceRecordedPlayer_->setFinished(nullptr);
    voiceRecordedPlayer_->stop();
    voiceRecordedPlayer_ = nullptr;
}

// The form -----------------------------------------------------------------

std::string VoiceView::trimmedName() const {
    auto field = nameField();
    return field ? trimmed(field->text()) : std::string();
}

std::string VoiceView::trimmedEmail() const {
    auto field = emailField();
    return field ? trimmed(field->text()) : std::string();
}

bool VoiceView::formIsComplete() const {
    return voiceRecorded_ && !trimmedName().empty() && validEmail(trimmedEmail());
}

void VoiceView::textFieldDidChange() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    updateSendEnabled(formIsComplete());
}

// The accepted form is one or more of A-Z a-z 0-9 . _ % + - , an at sign, one
// or more labels of A-Z a-z 0-9 - each followed by a dot, and two to four
// letters; the whole text must be that. Checked by hand in one pass, so a
// long hostile text costs no backtracking.
bool VoiceView::validEmail(const std::string& address) {
    if (address.size() > kMaximumAddressLength)
        return false;
    const size_t at = address.find('@');
    if (at == 0 || at == std::string::npos)
        return false;
    if (!std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(at), isLocalCharacter))
        return false;
    const std::string domain = address.substr(at + 1);
    const size_t lastDot = domain.rfind('.');
    if (lastDot == std::string::npos)
        return false;
    const std::string topLevel = domain.substr(lastDot + 1);
    if (topLevel.size() < 2 || topLevel.size() > 4 ||
        !std::all_of(topLevel.begin(), topLevel.end(), isLetter))
        return false;
    // Every label before the last dot: non-empty, of label characters.
    size_t start = 0;
    while (start <= lastDot) {
        const size_t dot = domain.find('.', start);
        if (dot == start)
            return false;
        if (!std::all_of(domain.begin() + static_cast<std::ptrdiff_t>(start),
                         domain.begin() + static_cast<std::ptrdiff_t>(dot), isLabelCharacter))
            return false;
        start = dot + 1;
    }
    return true;
}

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
    const double width = bounds().size.width;
    auto bar = std::make_shared<View>(platform::ui::Rect{0, 0, width, kAccessoryHeight});
    bar->setBackgroundColor(platform::ui::Color::clear());
    auto dismiss = std::make_shared<platform::ui::Button>(
        platform::ui::Rect{width - kDismissButtonWidth, 0, kDismissButtonWidth, kAccessoryHeight});
    dismiss->setBackgroundImage(Image::named("keyboard-dismiss"));
    dismiss->setAccessibilityIdentifier("keyboardDismiss");
    std::weak_ptr<VoiceView> weak = self();
    dismiss->addAction(ControlEvent::TouchUpInside, [weak](platform::ui::Control&) {
        if (auto view = weak.lock())
            view->dismissKeyboard();
    });
    bar->addSubview(dismiss);
    return bar;
}

void VoiceView::observeKeyboard() {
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

void VoiceView::stopObservingKeyboard() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (auto token : keyboardObservations_)
        center.removeObserver(token);
    keyboardObservations_.clear();
}

void VoiceView::voiceFormEnabled(bool enabled) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    voiceRecorded_ = enabled;
    updateEnabled(enabled);
}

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

void VoiceView::updateSendEnabled(bool enabled) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (auto send = btSend())
        send->setEnabled(enabled);
}

// Sending ------------------------------------------------------------------

void VoiceView::touchEndedWithDuration(double seconds) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // The hold button reports a hold that reaches the limit at once and its
    // release afterwards with 0: that release is not a second, short hold.
    const bool releaseOfLongHold = holdAwaitingRelease_ && seconds < kHoldSeconds;
    holdAwaitingRelease_ = seconds >= kHoldSeconds;
    if (releaseOfLongHold)
        return;
    isSendingEmail_ = true;
    checkInternetConnection();
    updateErrorView();
    if (seconds >= kHoldSeconds) {
        // Offline, the banner says why nothing is sent; the hold was long enough.
        if (wifiConnected_) {
            if (outlets_.holdSecondsTipView)
                outlets_.holdSecondsTipView->setHidden(true);
            onSendMsg();
        }
        return;
    }
    platform::Log::write("not enough seconds to hold,skip it");
    showTip();
}

void VoiceView::showTip() {
    if (!outlets_.holdSecondsTipView || !outlets_.holdSecondsTipView->isHidden())
        return;
    outlets_.holdSecondsTipView->setHidden(false);
    std::weak_ptr<ImageView> tip = outlets_.holdSecondsTipView;
    session::afterDelayOnMainThread(kTipSeconds, [tip] {
        if (auto view = tip.lock())
            view->setHidden(true);
    });
}

void VoiceView::onSendMsg() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // One send at a time, and only of a complete form.
    if (currentVoiceMailManager_ || !formIsComplete())
        return;
    endEditing(true);
    stopPreview();
    if (auto play = btPlay()) {
        play->setSelected(false);
        play->setUserInteractionEnabled(true);
    }
    const std::string file = distortedAudioURL_ ? *distortedAudioURL_ : recordingPath();
    auto manager = VoiceMailManager::create();
    currentVoiceMailManager_ = manager;
    voiceMailManagers_.push_back(manager);

    resetMailComposeFormAndAnimationState();
    sendingEmailAnim_ =
        std::make_shared<ImageView>(Image::animatedNamed("mail-sending", kSendingCycleSeconds));
    sendingEmailAnim_->setAccessibilityIdentifier("sendingEmailAnim");
    sendingEmailAnim_->sizeToFit();
    if (outlets_.mailContainer)
        sendingEmailAnim_->setCenter(outlets_.mailContainer->center());
    sendingEmailAnim_->setAlpha(0);
    addSubview(sendingEmailAnim_);

    sentImage_ = std::make_shared<ImageView>(Image::named("email-sent"));
    sentImage_->setAccessibilityIdentifier("sentImage");
    const auto size = sentImage_->image() ? sentImage_->image()->size() : platform::ui::Size{};
    sentImage_->setFrame({kSentOrigin.x, kSentOrigin.y, size.width, size.height});
    sentImage_->setAlpha(0);
    addSubview(sentImage_);

    auto form = outlets_.mailContainer;
    auto sending = sendingEmailAnim_;
    View::animate(kFadeSeconds, 0, AnimationOptions::CurveEaseOut, [form, sending] {
        if (form)
            form->setAlpha(0);
        sending->setAlpha(1);
    });

    std::weak_ptr<VoiceView> weak = self();
    // What was checked is what is sent: the trimmed name and address.
    manager->sendMail(trimmedName(), trimmedEmail(), file,
                      [weak](bool success, const std::shared_ptr<VoiceMailManager>& by) {
                          if (auto view = weak.lock())
                              view->sendCompleted(success, by);
                      });
}

void VoiceView::sendCompleted(bool success, const std::shared_ptr<VoiceMailManager>& manager) {
    voiceMailManagers_.erase(std::remove(voiceMailManagers_.begin(), voiceMailManagers_.end(), manager),
                             voiceMailManagers_.end());
    if (manager != currentVoiceMailManager_) {
        // Whatever made this send an older one (a reset, a new recording)
        // already put the form back; the screen now belongs to what came
        // after: a newer send's animation or its "sent" picture.
        platform::Log::write("not same context of current, just remove it");
        return;
    }
    currentVoiceMailManager_ = nullptr;
    auto form = outlets_.mailContainer;
    auto sending = sendingEmailAnim_;
    auto sent = sentImage_;
    std::weak_ptr<VoiceView> weak = self();
    // Only the animation of this send is removed when the fade ends.
    auto dropSending = [weak, sending] {
        auto view = weak.lock();
        if (!view || !sending)
            return;
        sending->removeFromSuperview();
        if (view->sendingEmailAnim_ == sending)
            view->sendingEmailAnim_ = nullptr;
    };
    if (success) {
        platform::Log::write("success");
        AnalyticsManager::shared().voiceEmailSent();
        const uint64_t generation = formGeneration_;
        View::animate(
            kFadeSeconds, 0, AnimationOptions::CurveEaseIn,
            [sending, sent] {
                if (sending)
                    sending->setAlpha(0);
                if (sent)
                    sent->setAlpha(1);
            },
            [weak, dropSending, form, sent, generation](bool) {
                dropSending();
                session::afterDelayOnMainThread(kSentSeconds, [weak, form, sent, generation] {
                    auto view = weak.lock();
                    // A new recording or a reset has taken the form over meanwhile.
                    if (!view || view->formGeneration_ != generation)
                        return;
                    for (const auto& field : {view->nameField(), view->emailField()})
                        if (field)
                            field->setText("");
                    view->updateSendEnabled(false);
                    View::animate(kFormBackSeconds, [form, sent] {
                        if (form)
                            form->setAlpha(1);
                        if (sent)
                            sent->setAlpha(0);
                    });
                });
            });
        return;
    }
    platform::Log::write("Your message can't be sent at this moment. Please try again later.");
    View::animate(
        kFadeSeconds, 0, AnimationOptions::CurveEaseIn,
        [sending, form] {
            if (sending)
                sending->setAlpha(0);
            if (form)
                form->setAlpha(1);
        },
        [dropSending](bool) { dropSending(); });
}

void VoiceView::removeSendingAnimation() {
    if (sendingEmailAnim_)
        sendingEmailAnim_->removeFromSuperview();
    sendingEmailAnim_ = nullptr;
}

// Banner -------------------------------------------------------------------

void VoiceView::checkInternetConnection() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    wifiConnected_ = wifiReachability_ && wifiReachability_->currentReachabilityStatus() != NotReachable;
}

void VoiceView::checkVolumeStatus() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    volumeTooLow_ = VolumeManager::shared().currentVolume() < kLowVolume;
}

void VoiceView::deviceVolumeChanged(const platform::Notification& notification) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    // The volume travels as a single-precision number: compared as one.
    const auto volume = static_cast<float>(notification.userInfo[VolumeManager::kVolumeKey].doubleValue());
    platform::Log::writeFormat("changed volume in callbck: %f", double(volume));
    volumeTooLow_ = volume < kLowVolume;
    updateErrorView();
}

void VoiceView::updateVolumeAlert() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    checkVolumeStatus();
    updateErrorView();
}

void VoiceView::reachabilityChanged(const platform::Notification& notification) {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (!wifiReachability_ ||
        notification.object != std::static_pointer_cast<platform::Object>(wifiReachability_))
        return;
    std::weak_ptr<VoiceView> weak = self();
    session::afterDelayOnMainThread(kReachabilityDelay, [weak] {
        auto view = weak.lock();
        // The mode has been left meanwhile: the banner is no longer this view's.
        if (!view || view->modeObservations_.empty())
            return;
        view->checkInternetConnection();
        view->updateErrorView();
    });
}

void VoiceView::updateErrorView() {
    WT_ASSERT_ON_SEQUENCE(sequence_, "VoiceView");
    if (!wifiConnected_ && isSendingEmail_) {
        setErrorImage("no-wifi-error");
        animateErrorView(1);
    } else if (volumeTooLow_) {
        setErrorImage("low-volume-error");
        animateErrorView(1);
    } else {
        animateErrorView(0);
    }
}

void VoiceView::setErrorImage(const char* name) {
    if (onUpdateErrorImage_)
        onUpdateErrorImage_(Image::named(name));
}

void VoiceView::animateErrorView(float alpha) {
    if (!onUpdateErrorView_)
        return;
    auto block = onUpdateErrorView_;
    View::animate(kFadeSeconds, [block, alpha] { block(alpha); });
}

} // namespace screens
