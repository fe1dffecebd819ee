#include "app/session/VoiceMessageController.h"

#include "app/session/CallIfSet.h"
#include "app/session/MainThreadDelay.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <utility>

namespace session {

using platform::Log;

namespace {

constexpr const char* kVoiceObject = "VoiceMessageController";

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

} // namespace

std::shared_ptr<VoiceMessageController> VoiceMessageController::create(Services services) {
    return std::shared_ptr<VoiceMessageController>(new VoiceMessageController(std::move(services)));
}

VoiceMessageController::VoiceMessageController(Services services)
    : services_(std::move(services)),
      watch_(services_.startWatching, services_.stopWatching, services_.currentVolume) {}

VoiceMessageController::~VoiceMessageController() {
    if (preview_) {
        preview_->setFinished(nullptr);
        preview_->stop();
    }
}

void VoiceMessageController::setPresenter(std::weak_ptr<VoiceMessagePresenter> presenter) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    presenter_ = std::move(presenter);
}

bool VoiceMessageController::voiceRecorded() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    return recorded_;
}

const std::optional<std::string>& VoiceMessageController::processedFile() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    return processedFile_;
}

const std::shared_ptr<platform::AudioPlayer>& VoiceMessageController::previewPlayer() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    return preview_;
}

bool VoiceMessageController::isSendEnabled() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    return formIsComplete();
}

bool VoiceMessageController::volumeTooLow() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    return volumeTooLow_;
}

const std::shared_ptr<VoiceMailSend>& VoiceMessageController::currentSend() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    return current_;
}

const std::vector<std::shared_ptr<VoiceMailSend>>& VoiceMessageController::sendsUnderWay() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    return underWay_;
}

void VoiceMessageController::later(double seconds, std::function<void(VoiceMessageController&)> step) {
    std::weak_ptr<VoiceMessageController> weak = weak_from_this();
    afterDelayOnMainThread(seconds, [weak, step = std::move(step)] {
        if (auto self = weak.lock())
            step(*self);
    });
}

// --- The form ------------------------------------------------------------------

std::string VoiceMessageController::trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The accepted form is one or more of A-Z a-z 0-9 . _ % + - , an at sign, one
// or more labels of A-Z a-z 0-9 - each followed by a dot, and two to four
// letters; the whole text must be that. Checked by hand in one pass, so a
// long hostile text costs no backtracking.
bool VoiceMessageController::validEmail(const std::string& address) {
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
    if (topLevel.size() < 2 || topLevel.size() > 4 || !std::all_of(topLevel.begin(), topLevel.end(), isLetter))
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

bool VoiceMessageController::formIsComplete() const {
    return recorded_ && !trimmed(name_).empty() && validEmail(trimmed(address_));
}

void VoiceMessageController::formChanged(const std::string& name, const std::string& address) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    name_ = name;
    address_ = address;
    if (auto shown = presenter())
        shown->showSendEnabled(formIsComplete());
}

void VoiceMessageController::setRecorded(bool recorded) {
    recorded_ = recorded;
    if (auto shown = presenter()) {
        shown->showFormEnabled(recorded);
        shown->showSendEnabled(formIsComplete());
    }
}

void VoiceMessageController::resetForm() {
    sendAttempted_ = false;
    // A send under way goes on; its result now counts as an older send's.
    current_ = nullptr;
    stopPreview();
    name_.clear();
    address_.clear();
    holdAwaitingRelease_ = false;
    ++formGeneration_;
    if (auto shown = presenter()) {
        shown->showFormReset();
        shown->showSendEnabled(false);
    }
}

// --- The mode's events -------------------------------------------------------------

void VoiceMessageController::modeChosen() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    setRecorded(false);
    volumeTooLow_ = watch_.volumeTooLowNow();
    showBanner();
    watch_.start(NetworkVolumeWatch::reportsTo(shared_from_this(), &VoiceMessageController::networkSettled,
                                               &VoiceMessageController::volumeChanged));
}

void VoiceMessageController::recordingWillStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    resetForm();
}

void VoiceMessageController::recordingDidStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    setRecorded(false);
}

void VoiceMessageController::recordingDidFinish(const std::string& path) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    recordingPath_ = path;
    // Without a processed file there is nothing to preview; a send then takes
    // the recording as it is.
    processedFile_ = services_.processRecording ? services_.processRecording(path) : std::nullopt;
    setRecorded(true);
}

// --- The preview ---------------------------------------------------------------------

void VoiceMessageController::playPreview() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    stopPreview();
    auto player = processedFile_ && services_.openPlayer ? services_.openPlayer(*processedFile_) : nullptr;
    // Nothing to play: the button stays as it is, since no end of playback
    // would ever give it back.
    if (!player)
        return;
    preview_ = player;
    if (auto shown = presenter())
        shown->showPreviewPlaying(true);
    std::weak_ptr<VoiceMessageController> weak = weak_from_this();
    player->setFinished([weak](platform::AudioPlayer& finished, bool) {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, kVoiceObject);
        if (self->preview_.get() != &finished)
            return;
        if (auto shown = self->presenter())
            shown->showPreviewPlaying(false);
    });
    player->play();
}

void VoiceMessageController::stopPreview() {
    if (preview_) {
        preview_->setFinished(nullptr);
        preview_->stop();
        preview_ = nullptr;
    }
    if (auto shown = presenter())
        shown->showPreviewPlaying(false);
}

// --- Sending -------------------------------------------------------------------------

void VoiceMessageController::holdEnded(double seconds) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    // The hold button reports a hold that reaches the limit at once and its
    // release afterwards with 0: that release is not a second, short hold.
    const bool releaseOfLongHold = holdAwaitingRelease_ && seconds < kHoldSeconds;
    holdAwaitingRelease_ = seconds >= kHoldSeconds;
    if (releaseOfLongHold)
        return;
    sendAttempted_ = true;
    checkInternet();
    showBanner();
    if (seconds >= kHoldSeconds) {
        // Offline, the banner says why nothing is sent; the hold was long enough.
        if (internetConnected_) {
            if (tipShown_) {
                tipShown_ = false;
                if (auto shown = presenter())
                    shown->showHoldTip(false);
            }
            send();
        }
        return;
    }
    Log::write("not enough seconds to hold,skip it");
    showTip();
}

void VoiceMessageController::showTip() {
    if (tipShown_)
        return;
    tipShown_ = true;
    if (auto shown = presenter())
        shown->showHoldTip(true);
    later(kTipSeconds, [](VoiceMessageController& self) {
        WT_ASSERT_ON_SEQUENCE(self.sequence_, kVoiceObject);
        self.tipShown_ = false;
        if (auto shown = self.presenter())
            shown->showHoldTip(false);
    });
}

void VoiceMessageController::send() {
    // One send at a time, and only of a complete form.
    if (current_ || !formIsComplete() || !services_.newSend)
        return;
    auto sending = services_.newSend();
    if (!sending)
        return;
    stopPreview();
    current_ = sending;
    underWay_.push_back(sending);
    if (auto shown = presenter())
        shown->showSending();
    std::weak_ptr<VoiceMessageController> weak = weak_from_this();
    std::weak_ptr<VoiceMailSend> weakSend = sending;
    // What was checked is what is sent: the trimmed name and address.
    sending->send(trimmed(name_), trimmed(address_), processedFile_ ? *processedFile_ : recordingPath_,
                  [weak, weakSend](bool success) {
                      auto self = weak.lock();
                      auto ended = weakSend.lock();
                      if (self && ended)
                          self->sendCompleted(success, ended);
                  });
}

void VoiceMessageController::sendCompleted(bool success, const std::shared_ptr<VoiceMailSend>& ended) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    underWay_.erase(std::remove(underWay_.begin(), underWay_.end(), ended), underWay_.end());
    if (ended != current_) {
        // Whatever made this send an older one (a reset, a new recording)
        // already put the form back; the screen now belongs to what came
        // after: a newer send's animation or its "sent" picture.
        Log::write("not same context of current, just remove it");
        return;
    }
    current_ = nullptr;
    if (!success) {
        Log::write("Your message can't be sent at this moment. Please try again later.");
        if (auto shown = presenter())
            shown->showSendFailed();
        return;
    }
    Log::write("success");
    callIfSet(services_.messageSent);
    if (auto shown = presenter())
        shown->showSent();
    later(kSentFadeSeconds + kSentSeconds, [generation = formGeneration_](VoiceMessageController& self) {
        WT_ASSERT_ON_SEQUENCE(self.sequence_, kVoiceObject);
        // A new recording or a reset has taken the form over meanwhile.
        if (self.formGeneration_ != generation)
            return;
        self.name_.clear();
        self.address_.clear();
        if (auto shown = self.presenter()) {
            shown->showFormCleared();
            shown->showSendEnabled(false);
            shown->showFormBack();
        }
    });
}

// --- Banner ----------------------------------------------------------------------------

void VoiceMessageController::checkInternet() {
    internetConnected_ = services_.internetReachable && services_.internetReachable();
}

void VoiceMessageController::volumeChanged(bool tooLow) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    volumeTooLow_ = tooLow;
    showBanner();
}

// Only while the mode is shown: leaving it stops the watch, which drops a change still settling.
void VoiceMessageController::networkSettled() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    checkInternet();
    showBanner();
}

void VoiceMessageController::showBanner() {
    using Banner = VoiceMessagePresenter::Banner;
    const Banner banner = !internetConnected_ && sendAttempted_ ? Banner::kNoInternet
                          : volumeTooLow_                       ? Banner::kLowVolume
                                                                : Banner::kNone;
    if (auto shown = presenter())
        shown->showBanner(banner);
}

// --- Reset ---------------------------------------------------------------------------

void VoiceMessageController::reset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kVoiceObject);
    resetForm();
    watch_.stop();
}

} // namespace session
