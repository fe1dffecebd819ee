/*
 * Carries each press of the talk button through permission, talk sound, talk and a delayed stop,
 * in whichever mode is chosen, telling the observer and the presenter as it goes. The character
 * and voice-message modes record to disk through the audio engine, while the multi-player mode
 * leaves the talk to the session, which is given the same engine as its voice. The press number
 * and the pending flags decide whether a late callback still counts. The callbacks made here hold
 * the controller weakly, so an answer or a timer that outlives it does nothing.
 */
#include "app/session/WalkieTalkieController.h"

#include "app/audio/AudioEngine.h"
#include "app/session/MainThreadDelay.h"
#include "app/session/NetworkVoice.h"
#include "app/session/WalkieTalkieSession.h"
#include "platform/foundation/Log.h"

namespace session {

namespace {
constexpr const char* kControllerObject = "WalkieTalkieController";
} // namespace

std::shared_ptr<WalkieTalkieController> WalkieTalkieController::create(Services services,
                                                                       std::shared_ptr<WalkieTalkieSession> session) {
    // The other methods use session_ without a null check, so a missing session is replaced here.
    if (!session)
        session = WalkieTalkieSession::create();
    std::shared_ptr<WalkieTalkieController> controller(new WalkieTalkieController(std::move(services), std::move(session)));
    // Wired here and not in the constructor, because a weak reference exists only once a
    // shared_ptr owns the controller. The controller owns the session, so a strong capture in the
    // session's handler would form a cycle and neither would be freed.
    std::weak_ptr<WalkieTalkieController> weak = controller;
    controller->session_->OnTalkButtonEnabled = [weak](bool enabled) {
        auto self = weak.lock();
        if (!self)
            return;
        // setTalkButtonEnabled does not check the sequence itself, so the callback does.
        WT_ASSERT_ON_SEQUENCE(self->sequence_, kControllerObject);
        self->setTalkButtonEnabled(enabled);
    };
    return controller;
}

WalkieTalkieController::WalkieTalkieController(Services services, std::shared_ptr<WalkieTalkieSession> session)
    : services_(std::move(services)), session_(std::move(session)) {
    // Without a translator each key stands for its own text ("OK" stays "OK"), so refuseRecording
    // can call this unchecked.
    if (!services_.localized)
        services_.localized = [](const std::string& key) { return key; };
}

WalkieTalkieController::~WalkieTalkieController() {
    // A session handed in to create may outlive the controller, so it must not keep the handler.
    // It is cleared before stop, so that stopping reports no button state to an object being
    // destroyed.
    session_->OnTalkButtonEnabled = nullptr;
    session_->stop();
}

void WalkieTalkieController::setObserver(std::weak_ptr<WalkieTalkieObserver> observer) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    // Copied here first and moved into the session after; in the other order the controller would
    // keep an empty reference.
    observer_ = observer;
    session_->setObserver(std::move(observer));
}

void WalkieTalkieController::setPresenter(std::weak_ptr<WalkieTalkiePresenter> presenter) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    presenter_ = std::move(presenter);
    // A presenter that arrives late gets the current state at once; otherwise it would show its
    // own defaults until the next change.
    if (auto shown = this->presenter()) {
        shown->showTalkButtonEnabled(talkButtonEnabled_);
        shown->showOtherButtonsEnabled(otherButtonsEnabled_);
        shown->showAntennaWave(antennaWaveShown_);
    }
}

// Takes effect from the next talk sound. playTalkSound calls the factory and uses its result
// unchecked, so a factory must be set before a press is granted and must return a sound.
void WalkieTalkieController::setTalkSoundFactory(TalkSoundFactory factory) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    services_.talkSound = std::move(factory);
}

// --- The engine ----------------------------------------------------------------

void WalkieTalkieController::setAudioRecordingPath(const std::string& path) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    audioRecordingPath_ = path;
    // Every call makes a new engine, so the delegate and the session's voice are set again;
    // otherwise the session would go on with the former engine. The recording quality is not
    // carried over: notifyModeChosen sets it on the engine present at that time.
    audioEngine_ = std::make_shared<app::AudioEngine>(path);
    audioEngine_->setDelegate(weak_from_this());
    session_->setVoice(std::make_shared<EngineVoice>(audioEngine_));
}

const std::string& WalkieTalkieController::audioRecordingPath() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    return audioRecordingPath_;
}

std::shared_ptr<app::AudioEngine> WalkieTalkieController::audioEngine() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    return audioEngine_;
}

std::string WalkieTalkieController::recordingURL() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    return audioEngine_ ? audioEngine_->getFileURL().absoluteString() : std::string();
}

void WalkieTalkieController::playFromDisk() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    // Playback from disk belongs to the voice-message mode; in the others the call is ignored.
    if (mode_ == kModeVoiceMessage && audioEngine_)
        audioEngine_->startPlayingFromDisk();
}

void WalkieTalkieController::audioDataReadyToSend(const platform::Data& data) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    session_->audioDataReadyToSend(data);
}

void WalkieTalkieController::onNetworkPlaybackDidFinish() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    session_->playbackDidFinish();
}

std::optional<platform::Data> WalkieTalkieController::getAudioDataWithMaxLength(unsigned maxLength) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    return session_->audioToPlay(maxLength);
}

bool WalkieTalkieController::audioDetectedAboveThreshold() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    if (auto receiver = observer())
        receiver->onCharacterAudioDetected();
    // The answer is the same whether or not an observer was there to hear of it.
    return true;
}

// --- The mode --------------------------------------------------------------------

int WalkieTalkieController::mode() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    return mode_;
}

void WalkieTalkieController::setMode(int mode) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    // Stored even when unsupported: the switch then only logs, and the session and the buttons
    // stay as they were.
    mode_ = mode;
    switch (mode) {
    case kModeBoy:
    case kModeGirl:
    case kModeVoiceMessage:
        // Stopped first, so that a button state the session reports while stopping is overridden
        // by the line after.
        session_->stop();
        setTalkButtonEnabled(true);
        break;
    case kModeMultiPlayer:
        // The reverse order here: enabled first, so that a state the session reports while
        // starting has the last word.
        setTalkButtonEnabled(true);
        session_->start();
        break;
    default:
        platform::Log::writeFormat("model :%ld not supported", long(mode));
    }
}

// Works from mode_, so setMode comes first. The multi-player mode leaves the engine's recording
// quality as it was last set.
void WalkieTalkieController::notifyModeChosen() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    auto receiver = observer();
    switch (mode_) {
    case kModeBoy:
    case kModeGirl:
        if (audioEngine_)
            audioEngine_->setHighQualityRecording(true);
        if (receiver)
            receiver->onCharacterChannelSelectedWithType(unsigned(mode_));
        break;
    case kModeVoiceMessage:
        if (audioEngine_)
            audioEngine_->setHighQualityRecording(false);
        if (receiver)
            receiver->onEmailChannelSelected();
        break;
    case kModeMultiPlayer:
        if (receiver)
            receiver->onMultiPlayerChannelSelected();
        break;
    default:
        platform::Log::writeFormat("model :%ld not supported", long(mode_));
    }
}

// --- What the face shows -----------------------------------------------------------

bool WalkieTalkieController::isTalkButtonEnabled() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    return talkButtonEnabled_;
}

bool WalkieTalkieController::areOtherButtonsEnabled() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    return otherButtonsEnabled_;
}

bool WalkieTalkieController::isAntennaWaveShown() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    return antennaWaveShown_;
}

void WalkieTalkieController::setTalkButtonEnabled(bool enabled) {
    // Stored before the presenter is told, so the state is kept without one and setPresenter can
    // hand it over later.
    talkButtonEnabled_ = enabled;
    if (auto shown = presenter())
        shown->showTalkButtonEnabled(enabled);
}

void WalkieTalkieController::setTalkEnabled(bool enabled) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    setTalkButtonEnabled(enabled);
    setOtherButtonsEnabled(enabled);
}

void WalkieTalkieController::setOtherButtonsEnabled(bool enabled) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    otherButtonsEnabled_ = enabled;
    if (auto shown = presenter())
        shown->showOtherButtonsEnabled(enabled);
}

void WalkieTalkieController::setAntennaWaveShown(bool shown) {
    antennaWaveShown_ = shown;
    if (auto face = presenter())
        face->showAntennaWave(shown);
}

// --- The talk button ----------------------------------------------------------------

void WalkieTalkieController::pressTalk() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    // The number ties an answer to its press: if press 2 comes before press 1 is answered, the
    // answer carrying 1 no longer matches press_ and is dropped. The flags are set before the
    // request, since the answer may come from within it.
    const uint64_t press = ++press_;
    awaitingPermission_ = true;
    pressPending_ = true;
    releasedBeforeTalk_ = false;
    // With no permission service the press counts as granted and takes the same path at once.
    if (!services_.requestRecordPermission) {
        recordPermissionAnswered(press, true);
        return;
    }
    std::weak_ptr<WalkieTalkieController> weak = weak_from_this();
    services_.requestRecordPermission([weak, press](bool granted) {
        if (auto self = weak.lock())
            self->recordPermissionAnswered(press, granted);
    });
}

void WalkieTalkieController::recordPermissionAnswered(uint64_t press, bool granted) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    // An answer to an earlier press, a second answer, or one to a press
    // already over changes nothing.
    if (press != press_ || !awaitingPermission_ || !pressPending_)
        return;
    awaitingPermission_ = false;
    if (!granted) {
        refuseRecording();
        return;
    }
    platform::Log::write("RECORD AUTHORIZED");
    if (services_.silenceOtherSounds)
        services_.silenceOtherSounds();
    playTalkSound();
    // These stay off during the talk; the delayed steps after its end turn them on again.
    setOtherButtonsEnabled(false);
    if (auto face = presenter())
        face->pressAccepted();
}

void WalkieTalkieController::refuseRecording() {
    platform::Log::write("RECORD NOT AUTHORIZED");
    const auto& text = services_.localized;
    const RecordingRefusal alert{text("Unable to record"),
                                 "Please allow " + services_.applicationName +
                                     " to access your microphone from your device menu: "
                                     "\"Settings\"->\"Privacy\"->\"Microphone\".",
                                 text("OK")};
    // No talk began, so the release (before or after this) has nothing to end.
    pressPending_ = false;
    if (auto face = presenter())
        face->showRecordingRefused(alert);
}

void WalkieTalkieController::playTalkSound() {
    if (talkSound_)
        talkSound_->stop();
    auto sound = services_.talkSound();
    // Kept before play, so that a finish reported from within play already matches talkSound_. The
    // callback holds the sound weakly, since a sound owning a callback that owns the sound would
    // never be freed.
    talkSound_ = sound;
    std::weak_ptr<WalkieTalkieController> weak = weak_from_this();
    std::weak_ptr<TalkSound> weakSound = sound;
    sound->play([weak, weakSound] {
        auto self = weak.lock();
        auto played = weakSound.lock();
        if (self && played)
            self->talkSoundDidFinish(played);
    });
}

void WalkieTalkieController::talkSoundDidFinish(const std::shared_ptr<TalkSound>& sound) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    // A finish from a sound since replaced, or a second finish after the talk began, starts
    // nothing.
    if (sound != talkSound_ || !pressPending_)
        return;
    // Cleared before startTalk, which may stop this same sound: a finish reported by that stop
    // then finds no pending press and cannot start a second talk.
    pressPending_ = false;
    startTalk();
    // Let go while the talk sound played: the talk ends as if released now,
    // so the microphone never streams without the button held.
    if (releasedBeforeTalk_)
        endTalk();
}

void WalkieTalkieController::startTalk() {
    // Remembered so that the talk ends the way it began, even if the mode changes while the button
    // is held.
    talkMode_ = mode_;
    auto receiver = observer();
    switch (mode_) {
    case kModeBoy:
    case kModeGirl: {
        const auto type = unsigned(mode_);
        if (receiver)
            receiver->onPrepareToSpeakCharacter(type);
        setAntennaWaveShown(true);
        if (mode_ == kModeBoy && talkSound_)
            talkSound_->stop();
        if (audioEngine_)
            audioEngine_->startRecordingToDisk();
        if (receiver)
            receiver->onCharacterSpeakStarted(type);
        break;
    }
    case kModeVoiceMessage:
        setAntennaWaveShown(true);
        if (auto face = presenter())
            face->voiceRecordingStarting();
        // The observer hears once before the engine starts recording and once after, so it can
        // make way for the new recording first.
        if (receiver)
            receiver->onVoiceRecordingWillStart();
        if (audioEngine_)
            audioEngine_->startRecordingToDisk();
        if (receiver)
            receiver->onVoiceRecordingDidStart();
        break;
    case kModeMultiPlayer:
        setAntennaWaveShown(true);
        session_->beginTalk();
        break;
    default:
        platform::Log::writeFormat("model :%d not supported", mode_);
    }
}

void WalkieTalkieController::releaseTalk() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kControllerObject);
    // The talk has not begun yet, so the release is only noted; talkSoundDidFinish then starts the
    // talk and ends it directly.
    if (pressPending_) {
        releasedBeforeTalk_ = true;
        return;
    }
    // Empty after a refused press or an earlier release, so such a release ends nothing.
    if (talkMode_)
        endTalk();
}

void WalkieTalkieController::endTalk() {
    // Read before the reset, which makes a second release find no talk to end.
    const int mode = talkMode_.value_or(mode_);
    talkMode_.reset();
    if (mode != kModeMultiPlayer) {
        stopRecordingAfterDelays(mode);
        return;
    }
    // The voice just before the release still goes out.
    std::weak_ptr<WalkieTalkieController> weak = weak_from_this();
    afterDelayOnMainThread(kStopSendingDelay, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, kControllerObject);
        self->setOtherButtonsEnabled(true);
        self->setAntennaWaveShown(false);
        self->session_->endTalk();
    });
}

void WalkieTalkieController::stopRecordingAfterDelays(int mode) {
    // Both stay off until the recording has been stopped and the second delay has passed, so the
    // face offers no new press while the file is still being finished.
    setTalkEnabled(false);
    std::weak_ptr<WalkieTalkieController> weak = weak_from_this();
    const double wait = mode == kModeVoiceMessage ? kStopVoiceRecordingDelay : kStopRecordingDelay;
    afterDelayOnMainThread(wait, [weak, mode] {
        auto self = weak.lock();
        if (!self)
            return;
        WT_ASSERT_ON_SEQUENCE(self->sequence_, kControllerObject);
        if (self->audioEngine_)
            self->audioEngine_->stopRecordingToDisk();
        // Started inside the first step, so it counts from the stop: the buttons return after the
        // wait plus kButtonsBackDelay from the release.
        afterDelayOnMainThread(kButtonsBackDelay, [weak, mode] {
            auto self = weak.lock();
            if (!self)
                return;
            WT_ASSERT_ON_SEQUENCE(self->sequence_, kControllerObject);
            self->setAntennaWaveShown(false);
            self->setOtherButtonsEnabled(true);
            // In the multi-player mode (chosen meanwhile) the talk button
            // follows the session: it needs someone to talk to.
            if (self->session_->isRunning())
                self->session_->updateSpeakButtonState();
            else
                self->setTalkButtonEnabled(true);
            // The recording belongs to the mode it was made in: a mode chosen
            // meanwhile must not receive it as its own.
            if (mode != self->mode_)
                return;
            // Looked up only now, so an observer set during the delays gets the report. For
            // example, a voice message followed by a change to kModeBoy within the wait has its
            // buttons restored above but does not reach this point.
            auto receiver = self->observer();
            if (!receiver)
                return;
            if (mode == kModeVoiceMessage)
                receiver->onVoiceRecordingDidFinish();
            else if (mode == kModeBoy || mode == kModeGirl)
                receiver->onCharacterSpeakStopped(unsigned(mode));
        });
    });
}

} // namespace session
